// aggregator_sink <socket path>: a local aggregator for trying the agent out. Listens on the Unix
// stream socket and prints every observation it receives, one line each, until SIGINT or SIGTERM.
#include <signal.h>
#include <stdio.h>

#include <fmt/format.h>

#include "testing/aggregator/aggregator_sink.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: aggregator_sink <socket path>\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any task starts, so all inherit it

  auto sink = zt::testing::AggregatorSink::ListenUnix(
      argv[1], true, [](const zt::testing::ReceivedObservation& o) {
        fmt::print("aggregator: host {} at {}: {} = {} ({})\n", o.host, o.timestamp, o.name,
                   o.value, o.type);
        fflush(stdout);
      });
  fmt::print("aggregator: listening on {}\n", sink->Address());
  fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
