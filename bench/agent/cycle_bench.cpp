// One steady cycle of the cluster monitor against the local stand-ins of the service and of AWS,
// every instance host known with the cluster's credentials: wall time per cycle,
// requests per cycle to each stand-in, and TCP connections opened after the first cycle. Cases:
// 16 instances (the DocumentDB maximum) and 1, with and without cloud tags.
//
// BM_ReferenceCycle runs the same cycles (16 instances, cloud tags) with the bare libcurl client of
// bench/reference, a process of its own: requests per cycle and connections opened after the
// first cycle. ZT_REFERENCE_PREFIX, words put before its command line, runs it under a tool.
//
// ZT_CYCLES=<n> runs each case for exactly n cycles after the first; cycle_instructions.sh uses
// it to count instructions per cycle under callgrind.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/cluster/cluster.h"
#include "platform/aws/docdb_service.h"
#include "testing/agentproc/agent_process.h"
#include "testing/aws/aws_standin.h"
#include "testing/docdb/inventory.h"
#include "testing/peers/process.h"
#include "testing/service/server.h"

namespace zt::agent {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "AKIDBENCH";
constexpr char kSecret[] = "bench/secret+key";

// The two stand-ins holding a cluster of n instances, and a monitor of its cluster host wired to
// them; with tags, a tags queue and a tag on the cluster.
struct Fixture {
  Fixture(int n, bool tags) {
    if (service.Start()) throw std::runtime_error("service stand-in did not start");
    service.Handle([this](const service::Request& r) { return inventory.Answer(r); });
    std::vector<std::string> names;
    Json instances = Json::array();
    for (int i = 1; i <= n; ++i) {
      const std::string name = "prod-" + std::to_string(i);
      names.push_back(name);
      instances.push_back(testing::InstanceRecord(name));
      inventory.AddInstanceHost(
          100 + i, instanceKey(testing::kClusterHostId, testing::InstanceArn(name)), name,
          {{"host", name + ".docdb.local"},
           {"port", "27017"},
           {"user", "admin"},
           {"pass", testing::kClusterPassword}});
    }
    aws.Command({{"op", "keys"}, {"keys", {{kKey, kSecret}}}});
    aws.Command({{"op", "state"},
                 {"clusters", {testing::ClusterRecord("available", names)}},
                 {"instances", instances},
                 {"tags", {{testing::kClusterArn, {{{"Key", "env"}, {"Value", "prod"}}}}}}});

    apiclient::BaseURI = service.Url() + "/api";
    aws::SessionOptions options;
    options.env = aws::Environment({{"AWS_ENDPOINT_URL", aws.Url()},
                                    {"AWS_ACCESS_KEY_ID", kKey},
                                    {"AWS_SECRET_ACCESS_KEY", kSecret},
                                    {"AWS_EC2_METADATA_DISABLED", "true"},
                                    {"HOME", "/nonexistent"}});
    m.pollInterval = std::chrono::seconds(60);
    m.hosts =
        std::make_shared<apiHostsClient>(apiclient::NewClient("tok", std::chrono::seconds(10)));
    m.events = std::make_shared<EventQueue>(40);
    m.vars = std::make_shared<VarsQueue>(10);
    if (tags) m.tagsCh = std::make_shared<TagsQueue>(10);
    m.state = checkin::StartWithTimeout(kMonitorTaskName, std::chrono::nanoseconds(0));
    m.hostID = testing::kClusterHostId;
    m.resolver = std::make_shared<aws::awsDocdbResolver>(std::move(options));
  }

  // One cycle, then what it queued taken out, as the delivery tasks would.
  bool cycle() {
    const bool ok = runCycle(m, *s);
    drain(m.events.get());
    drain(m.vars.get());
    drain(m.tagsCh.get());
    return ok;
  }

  template <class T>
  static void drain(runtime::Chan<T>* ch) {
    while (ch && ch->try_recv().value) continue;
  }

  std::size_t serviceRequests() const { return service.Requests().size(); }
  Json awsLog() { return aws.Requests(); }

  testing::Inventory inventory;
  service::Server service;
  aws::AwsStandIn aws;
  clusterMonitor m;
  std::optional<pollState> s;
};

// The client ports of the logged requests: one a connection.
std::set<int> ports(const Json& log) {
  std::set<int> out;
  for (const Json& e : log) out.insert(e["port"].get<int>());
  return out;
}

void BM_SteadyCycle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool tags = state.range(1) != 0;
  Fixture f(n, tags);
  f.s = startPolling(f.m);
  if (!f.s || !f.cycle()) {
    state.SkipWithError("the first cycle failed");
    return;
  }
  const std::size_t serviceBefore = f.serviceRequests();
  const int acceptedBefore = f.service.Accepted();
  const Json awsBefore = f.awsLog();

  const auto t0 = Clock::now();
  for (auto _ : state) {
    if (!f.cycle()) {
      state.SkipWithError("a cycle ended the loop");
      return;
    }
  }
  const auto elapsed = Clock::now() - t0;

  const Json awsAfter = f.awsLog();
  const double cycles = static_cast<double>(state.iterations());
  const double serviceRequests = (f.serviceRequests() - serviceBefore) / cycles;
  const double awsRequests = (awsAfter.size() - awsBefore.size()) / cycles;
  // Credentials GET and host list GET; DescribeDBClusters, ListTagsForResource with cloud tags,
  // DescribeDBInstances.
  const double wantService = 2, wantAws = tags ? 3 : 2;
  if (serviceRequests != wantService || awsRequests != wantAws) {
    state.SkipWithError(("requests per cycle: service " + std::to_string(serviceRequests) +
                         ", AWS " + std::to_string(awsRequests))
                            .c_str());
    return;
  }
  state.counters["wall_ms"] = std::chrono::duration<double, std::milli>(elapsed).count() / cycles;
  state.counters["service_req"] = serviceRequests;
  state.counters["aws_req"] = awsRequests;
  state.counters["new_conn_service"] = f.service.Accepted() - acceptedBefore;
  state.counters["new_conn_aws"] = ports(awsAfter).size() - ports(awsBefore).size();
}

void cases(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{16, 1}, {0, 1}})->ArgNames({"instances", "tags"});
  b->UseRealTime()->Unit(benchmark::kMillisecond);
  if (const char* n = std::getenv("ZT_CYCLES")) b->Iterations(std::atoi(n));
}
BENCHMARK(BM_SteadyCycle)->Apply(cases);

void BM_ReferenceCycle(benchmark::State& state) {
  const char* env = std::getenv("ZT_CYCLES");
  const int cycles = (env ? std::atoi(env) : 10) + 1;  // the first one included
  Fixture f(16, true);
  // Connections the service had accepted when the first cycle's last request reached it.
  std::atomic<int> acceptedAfterFirst = -1;
  f.service.Handle([&f, &acceptedAfterFirst](const service::Request& r) {
    int unset = -1;
    if (r.path == "/api/v2/hosts" && r.Param("host").starts_with("(^")) {
      acceptedAfterFirst.compare_exchange_strong(unset, f.service.Accepted());
    }
    return f.inventory.Answer(r);
  });
  std::vector<std::string> argv;
  std::istringstream prefix(std::getenv("ZT_REFERENCE_PREFIX") ? std::getenv("ZT_REFERENCE_PREFIX")
                                                               : "");
  for (std::string word; prefix >> word;) argv.push_back(word);
  argv.insert(argv.end(),
              {ZT_REFERENCE_PROGRAM, "cycles", std::to_string(cycles), f.service.Url() + "/api",
               f.aws.Url(), std::to_string(testing::kClusterHostId)});
  const std::string program = argv.front();
  argv.erase(argv.begin());
  peers::TempDir dir;
  double ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    testing::AgentProcess reference(program, argv,
                                    {"ZT_API_TOKEN=tok", "AWS_ACCESS_KEY_ID=" + std::string(kKey),
                                     "AWS_SECRET_ACCESS_KEY=" + std::string(kSecret)},
                                    dir.Path());
    if (reference.Wait() != 0) {
      state.SkipWithError(("the reference client failed: " + reference.Stderr()).c_str());
      return;
    }
    ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  }
  const Json aws = f.awsLog();
  if (f.serviceRequests() != 2u * cycles || aws.size() != 3u * cycles) {
    state.SkipWithError(("requests: service " + std::to_string(f.serviceRequests()) + ", AWS " +
                         std::to_string(aws.size()))
                            .c_str());
    return;
  }
  const Json first(aws.begin(), aws.begin() + 3), later(aws.begin() + 3, aws.end());
  std::set<int> fresh = ports(later);
  for (int port : ports(first)) fresh.erase(port);
  state.counters["process_ms_per_cycle"] = ms / cycles;
  state.counters["new_conn_service"] = f.service.Accepted() - acceptedAfterFirst;
  state.counters["new_conn_aws"] = fresh.size();
}
BENCHMARK(BM_ReferenceCycle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::agent
