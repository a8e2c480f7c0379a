// The whole agent against the local stand-ins of the service and of AWS, holding a steady cluster
// of 16 instances that the service knows already, with an aggregator on the run directory's
// socket: time from process start to the first check-in the service receives and from SIGTERM
// to exit (medians), and a soak at a 1 s poll: connections opened during 10 cycles after the
// first, and the resident memory after the soak.
//
// ZT_SOAK_SECONDS sets the soak's length (default 60); bench/agent/soak.sh runs the soak alone.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "testing/agentproc/agent_process.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/aws/aws_standin.h"
#include "testing/docdb/inventory.h"
#include "testing/peers/process.h"
#include "testing/service/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kInstances = 16;  // the DocumentDB maximum
constexpr char kKey[] = "AKIDBENCH";
constexpr char kSecret[] = "bench/secret+key";

struct Fixture {
  Fixture() {
    if (service.Start()) throw std::runtime_error("stand-in did not start");
    service.Handle([this](const zt::service::Request& r) { return inventory.Answer(r); });
    std::vector<std::string> names;
    Json instances = Json::array();
    for (int i = 1; i <= kInstances; ++i) {
      const std::string name = "prod-" + std::to_string(i);
      names.push_back(name);
      instances.push_back(zt::testing::InstanceRecord(name));
      inventory.AddInstanceHost(100 + i, zt::testing::InstanceKey(name), name,
                                {{"host", name + ".docdb.local"},
                                 {"port", "27017"},
                                 {"user", "admin"},
                                 {"pass", zt::testing::kClusterPassword}});
    }
    aws.Command({{"op", "keys"}, {"keys", {{kKey, kSecret}}}});
    aws.Command({{"op", "state"},
                 {"clusters", {zt::testing::ClusterRecord("available", names)}},
                 {"instances", instances},
                 {"tags", {{zt::testing::kClusterArn, {{{"Key", "env"}, {"Value", "prod"}}}}}}});
  }

  std::unique_ptr<zt::testing::AgentProcess> start() {
    return std::make_unique<zt::testing::AgentProcess>(
        ZT_AGENT_PROGRAM,
        std::vector<std::string>{"--api-token=tok", "--host-id=42",
                                 "--api-uri=" + service.Url() + "/api", "--log-type=stderr",
                                 "--lock-dir=" + dir + "/lock", "--run-dir=" + dir + "/run",
                                 "--proxy-uri=", "--poll-interval=1s", "--enable-cloud-tags"},
        std::vector<std::string>{"AWS_ENDPOINT_URL_DOCDB=" + aws.Url(),
                                 "AWS_ACCESS_KEY_ID=" + std::string(kKey),
                                 "AWS_SECRET_ACCESS_KEY=" + std::string(kSecret),
                                 "AWS_EC2_METADATA_DISABLED=true", "HOME=/nonexistent"},
        dir);
  }

  std::size_t requests(const std::string& suffix) {
    std::size_t n = 0;
    for (auto& r : service.Requests()) n += r.path.ends_with(suffix);
    return n;
  }
  // Polls until the service has received `n` requests whose path ends in `suffix`.
  void waitFor(const std::string& suffix, std::size_t n) {
    while (requests(suffix) < n) std::this_thread::sleep_for(200us);
  }
  // AWS connections so far: one client port, one connection.
  std::size_t awsConnections() {
    std::set<int> ports;
    for (const Json& e : aws.Requests()) ports.insert(e["port"].get<int>());
    return ports.size();
  }

  zt::peers::TempDir tmp;
  const std::string dir = tmp.Path();
  const bool runDirMade = std::filesystem::create_directories(dir + "/run/zt-aggregator");
  std::unique_ptr<zt::testing::AggregatorSink> aggregator =
      zt::testing::AggregatorSink::ListenUnix(dir + "/run/zt-aggregator/ipc.gob");
  zt::testing::Inventory inventory;
  zt::service::Server service;
  zt::aws::AwsStandIn aws;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StartToFirstCheckinAndStop(benchmark::State& state) {
  Fixture f;
  std::vector<double> startMs, stopMs;
  for (auto _ : state) {
    const std::size_t before = f.requests("/checkin");
    const auto t0 = Clock::now();
    auto agent = f.start();
    f.waitFor("/checkin", before + 1);
    const auto t1 = Clock::now();
    // Stop a running agent: one that has run its first cycle, past its start-up and the shared
    // ticker's first alignment to the next whole second.
    while (agent->Stderr().find("startup event") == std::string::npos)
      std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(1100ms);
    const auto t2 = Clock::now();
    agent->Signal(SIGTERM);
    agent->Wait();
    const auto t3 = Clock::now();
    startMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    stopMs.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0 + t3 - t2).count());
  }
  state.counters["start_to_checkin_ms_median"] = median(startMs);
  state.counters["sigterm_to_exit_ms_median"] = median(stopMs);
}
BENCHMARK(BM_StartToFirstCheckinAndStop)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// The agent's /proc/<pid>/status entries, in kB or counts.
std::map<std::string, double> procStatus(pid_t pid) {
  std::map<std::string, double> out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    const auto colon = line.find(':');
    for (const char* key : {"VmRSS", "RssAnon", "RssFile", "VmHWM", "Threads"})
      if (line.substr(0, colon) == key) out[key] = std::stod(line.substr(colon + 1));
  }
  return out;
}

// A soak at a 1 s poll: connections opened at both stand-ins during cycles 2 to 11 (a cycle
// begins with the cluster host's credentials), then memory after ZT_SOAK_SECONDS.
void BM_Soak(benchmark::State& state) {
  const char* s = std::getenv("ZT_SOAK_SECONDS");
  const auto soak = std::chrono::seconds(s ? std::atoi(s) : 60);
  Fixture f;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto agent = f.start();
    const std::string cycle = "/hosts/42/credentials";
    f.waitFor(cycle, 2);
    const int service0 = f.service.Accepted();
    const std::size_t aws0 = f.awsConnections();
    f.waitFor(cycle, 12);
    state.counters["conn_service_per_10_cycles"] = f.service.Accepted() - service0;
    state.counters["conn_aws_per_10_cycles"] = f.awsConnections() - aws0;
    std::this_thread::sleep_until(t0 + soak);
    for (const auto& [key, value] : procStatus(agent->Pid())) state.counters[key] = value;
    int fds = 0;
    for ([[maybe_unused]] auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(agent->Pid()) + "/fd"))
      fds++;
    state.counters["fds"] = fds;
    state.counters["cycles"] = f.requests(cycle);
    agent->Signal(SIGTERM);
    if (agent->Wait() != 0) state.SkipWithError("the agent did not stop cleanly");
  }
}
BENCHMARK(BM_Soak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
