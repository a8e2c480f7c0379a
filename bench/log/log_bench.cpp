// The logger's two costs that matter: a written line on the rotating log file (with the status
// query of the path per write), and a call below the current level, which must format nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "log/log.h"
#include "testing/peers/process.h"

namespace zt::log {
namespace {

using namespace std::chrono_literals;

// At INFO, so every line carries the process id; with the agent's default rotation settings.
void BM_LineToRotatingFile(benchmark::State& state) {
  peers::TempDir dir;
  SetLevel(kInfo);
  if (Error err = UseLogfile(dir.File("bench.log"), {.MaxSize = 50'000'000, .MaxBackups = 5})) {
    state.SkipWithError(err.message().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) {
    Printf("sent {} samples to {} in {}", ++i, "unix:///run/zt-aggregator.sock", "1.5ms");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineToRotatingFile)->UseRealTime();

void BM_SuppressedDebugf(benchmark::State& state) {
  SetLevel(kInfo);
  const std::string host = "docdb-instance-1";
  int i = 0;
  for (auto _ : state) Debugf("instance {} of {} checked: {}", ++i, host, true);
}
BENCHMARK(BM_SuppressedDebugf);

void BM_SuppressedDebugln(benchmark::State& state) {
  SetLevel(kInfo);
  const Error err("connection refused");
  int i = 0;
  for (auto _ : state) Debugln("instance", ++i, "failed:", err, 1500us);
}
BENCHMARK(BM_SuppressedDebugln);

}  // namespace
}  // namespace zt::log
