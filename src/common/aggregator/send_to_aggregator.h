// The aggregator sender task: picks the first working aggregator URI and runs the sender for it
// until the samples queue is closed.
//
// Each URI is tried in turn: a client is made and probed with an empty write (a Unix socket
// connects; a UDP address always passes). A URI that fails is tried again every 300 ms while the
// one 4 s budget for all URIs lasts, then once only; each given-up URI is logged as "Ignoring
// aggregator URI <uri>: <error>", the chosen one as "Using aggregator URI <uri>". No working URI
// ends the process: FATAL "No valid aggregator URIs", status 1.
//
// The task reports under the check-in name "aggregator.SendToAggregator". The senders log through
// the current line writer (plain lines, whatever the level).
#pragma once

#include <string>
#include <vector>

#include "core/aggregator/sender.h"

namespace zt::common {

void SendToAggregator(const std::vector<std::string>& uris, bool binaryProtocol,
                      const std::string& agentName, aggregator::Samples& samples,
                      aggregator::ExitQueue* exited);

namespace detail {

// SendToAggregator with the time budget for all URIs and the delay between attempts at one.
void SendToAggregator(const std::vector<std::string>& uris, bool binaryProtocol,
                      const std::string& agentName, aggregator::Samples& samples,
                      aggregator::ExitQueue* exited, runtime::Duration budget,
                      runtime::Duration retryEvery);

}  // namespace detail
}  // namespace zt::common
