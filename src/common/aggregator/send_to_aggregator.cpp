#include "common/aggregator/send_to_aggregator.h"

#include <chrono>

#include "checkin/state.h"
#include "log/log.h"
#include "platform/error/cleanup.h"

namespace zt::common {
namespace {

constexpr char kTaskName[] = "aggregator.SendToAggregator";

// A client for uri that took an empty write, closed again; else the error.
Error probe(const std::string& uri) {
  auto [client, err] = aggregator::NewClient("auto", uri);
  if (err) return std::move(err);
  Error writeErr = client->Write({}).err;
  std::ignore = client->Close();  // a probe only: the sender makes its own client
  return writeErr;
}

}  // namespace

void detail::SendToAggregator(const std::vector<std::string>& uris, bool binaryProtocol,
                              const std::string& agentName, aggregator::Samples& samples,
                              aggregator::ExitQueue* exited, runtime::Duration budget,
                              runtime::Duration retryEvery) {
  std::shared_ptr<checkin::State> state = checkin::StartWithTimeout(kTaskName, {});
  Cleanup leave([&state] { state->Exit(); });

  const auto start = std::chrono::steady_clock::now();
  for (const std::string& uri : uris) {
    for (;;) {
      Error err = probe(uri);
      if (!err) {
        log::Printf("Using aggregator URI {}", uri);
        const aggregator::Logger logger = log::Writer();
        if (binaryProtocol) {
          aggregator::SendGobsToAggregator(samples, exited, uri, agentName, logger);
        } else {
          aggregator::SendToAggregator(samples, exited, uri, agentName, logger);
        }
        return;
      }
      if (aggregator::IsSocketTypeNotSupported(err) ||
          std::chrono::steady_clock::now() - start > budget) {
        log::Printf("Ignoring aggregator URI {}: {}", uri, err.message());
        break;
      }
      runtime::Timer(retryEvery).C().recv();
    }
  }
  log::Fatalln("No valid aggregator URIs");
}

void SendToAggregator(const std::vector<std::string>& uris, bool binaryProtocol,
                      const std::string& agentName, aggregator::Samples& samples,
                      aggregator::ExitQueue* exited) {
  // A URI is given up once more than 4 s less a nanosecond have passed since the first attempt.
  detail::SendToAggregator(uris, binaryProtocol, agentName, samples, exited,
                           std::chrono::seconds(4) - std::chrono::nanoseconds(1),
                           std::chrono::milliseconds(300));
}

}  // namespace zt::common
