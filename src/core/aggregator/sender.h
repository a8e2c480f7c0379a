// The senders that drain the samples queue into the local aggregator until the queue is closed:
//
//   SendToAggregator      text lines batched into UDP datagrams of about 508 bytes
//   SendGobsToAggregator  binary frames: up to 7735 bytes each on a Unix stream socket, or up to
//                         508 bytes each as datagrams, the samples of the current second paced
//                         out over its first 725 ms in 29 ms steps (which run only while
//                         samples wait)
//
// Each sample gains the point "agents.<agent>.metrics_sent.count" (type 'c', the number of points
// it held) before it is sent; a sample without points sends nothing. Write errors never stop a
// sender: they are counted and shown, with the traffic counters, in a summary line every 10
// minutes ("SendToAggregator(<addr>): cntMetrics=...  cntBytes=...  cntWrites=...
// cntWriteErrors=... (last error: ...)") and once more with " (exiting)" after the name when the
// queue is closed. Then the client is closed and 1 is put into the exit queue, if one is given.
//
// A sender mutates each sample it receives; producers must not touch a sample once queued.
// One sender task per queue; each keeps one reusable buffer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/aggregator/client.h"
#include "core/telemetry/telemetry.h"
#include "log/line_writer.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/timer.h"

namespace zt::aggregator {

using Samples = runtime::Chan<telemetry::Sample>;
using ExitQueue = runtime::Chan<int>;
// Where the senders' lines go; none: they log nothing.
using Logger = std::shared_ptr<log::LineWriter>;

// A client that cannot be made ends the process: "unable to create client for <uri> : <error>"
// through the logger's Fatalln, or a runtime failure "unable to create client" without one. The
// text protocol over a Unix socket is a runtime failure ("plain over unix socket not yet
// supported").
void SendToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                      const std::string& agentName, const Logger& logger);
void SendGobsToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                          const std::string& agentName, const Logger& logger);

namespace detail {

// The clocks of the senders, replaceable in tests.
struct Timing {
  runtime::Duration summaryEvery = std::chrono::seconds(600);
  // The wall clock that paces the packet sender.
  std::function<runtime::Time()> now = [] { return std::chrono::system_clock::now(); };
  // The packet sender's steps; none: every 29 ms, after a random delay below that.
  runtime::Chan<runtime::Time>* steps = nullptr;
};

void SendToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                      const std::string& agentName, const Logger& logger, const Timing& timing);
void SendGobsToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                          const std::string& agentName, const Logger& logger, const Timing& timing);

}  // namespace detail
}  // namespace zt::aggregator
