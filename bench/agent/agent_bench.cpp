// The whole agent against the local stand-in of the service: time from process start to the first
// check-in the service receives, time from SIGTERM to exit, and peak memory of the idle agent.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "testing/agentproc/agent_process.h"
#include "testing/peers/process.h"
#include "testing/service/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Fixture {
  Fixture() {
    if (server.Start()) throw std::runtime_error("stand-in did not start");
  }

  std::unique_ptr<zt::testing::AgentProcess> start() {
    return std::make_unique<zt::testing::AgentProcess>(
        ZT_AGENT_PROGRAM,
        std::vector<std::string>{"--api-token=tok", "--host-id=42",
                                 "--api-uri=" + server.Url() + "/api", "--log-type=stderr",
                                 "--lock-dir=" + dir + "/lock", "--proxy-uri="},
        std::vector<std::string>{}, dir);
  }

  std::size_t checkins() {
    std::size_t n = 0;
    for (auto& r : server.Requests()) n += r.path.ends_with("/checkin");
    return n;
  }

  zt::peers::TempDir tmp;
  const std::string dir = tmp.Path();
  zt::service::Server server;
};

void BM_StartToFirstCheckinAndStop(benchmark::State& state) {
  Fixture f;
  double startMs = 0, stopMs = 0;
  for (auto _ : state) {
    const std::size_t before = f.checkins();
    const auto t0 = Clock::now();
    auto agent = f.start();
    while (f.checkins() == before) std::this_thread::sleep_for(200us);
    const auto t1 = Clock::now();
    // Stop a running agent: past its start-up and the shared ticker's first alignment to the
    // next whole second (a stop during that sleep waits for its end).
    while (agent->Stderr().find("startup event") == std::string::npos)
      std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(1100ms);
    const auto t2 = Clock::now();
    agent->Signal(SIGTERM);
    agent->Wait();
    const auto t3 = Clock::now();
    startMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    stopMs += std::chrono::duration<double, std::milli>(t3 - t2).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0 + t3 - t2).count());
  }
  state.counters["start_to_checkin_ms"] = startMs / state.iterations();
  state.counters["sigterm_to_exit_ms"] = stopMs / state.iterations();
}
BENCHMARK(BM_StartToFirstCheckinAndStop)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Peak resident memory (VmHWM) of an agent that has run idle for the given seconds.
void BM_IdlePeakRss(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    auto agent = f.start();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    std::ifstream status("/proc/" + std::to_string(agent->Pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0) state.counters["peak_rss_kB"] = std::stod(line.substr(6));
    agent->Signal(SIGTERM);
    agent->Wait();
  }
}
BENCHMARK(BM_IdlePeakRss)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
