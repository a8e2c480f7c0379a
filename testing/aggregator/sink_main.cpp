// aggregator_sink <socket path> [N]: a local aggregator for trying the agent out. Listens on the
// Unix stream socket and prints every observation it receives (with N, those of every N-th second
// only), one line each as it comes, until SIGINT or SIGTERM.
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>

#include "testing/aggregator/aggregator_sink.h"

int main(int argc, char** argv) {
  const long every = argc == 3 ? std::atol(argv[2]) : 1;
  if ((argc != 2 && argc != 3) || every < 1) {
    fprintf(stderr, "usage: aggregator_sink <socket path> [every N-th second]\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any task starts, so all inherit it

  auto sink = zt::testing::AggregatorSink::ListenUnix(
      argv[1], true, [every](const zt::testing::ReceivedObservation& o) {
        if (o.timestamp % every != 0) return;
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
