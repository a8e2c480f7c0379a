// The whole agent against the local stand-ins of the service and of AWS, holding a steady cluster
// of 16 instances that the service knows already, with an aggregator on the run directory's
// socket: time from process start to the first check-in the service receives and from SIGTERM
// to exit (medians), the same start beside the bare libcurl client of bench/reference, and a soak
// at a 1 s poll: connections opened during 10 cycles after the first, the resident memory after
// the soak and the growth of the anonymous memory over its second half. At the default 60 s poll:
// the CPU time and wake-ups of an idle agent per thread, and many agents side by side, each with a
// cluster of its own.
//
// ZT_SOAK_SECONDS sets the soak's length (default 60); bench/agent/soak.sh runs the soak alone.
// ZT_IDLE_SECONDS sets the idle window (default 60; bench/agent/idle_cpu.sh); ZT_AGENTS and
// ZT_DENSITY_SECONDS the number of agents side by side and their window (default 200 and 120;
// bench/agent/density.sh).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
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

// Cluster host ids of the clusters beyond host 42's, far above the ids the service gives.
constexpr std::uint64_t kFirstExtraHost = 1'000'000;

// The cluster of an extra cluster host: its name, and its ARN beside kClusterArn.
std::string clusterName(std::uint64_t host) { return "c" + std::to_string(host); }
std::string clusterArn(std::uint64_t host) {
  return std::string(zt::testing::kClusterArn)
             .substr(0, std::strlen(zt::testing::kClusterArn) - 4) +
         clusterName(host);
}

// The stand-ins holding host 42's cluster, whose instance hosts the service knows, and `extra`
// clusters of cluster hosts kFirstExtraHost on, whose instances their agents register.
struct Fixture {
  explicit Fixture(int extra = 0) {
    if (service.Start()) throw std::runtime_error("stand-in did not start");
    service.Handle([this](const zt::service::Request& r) {
      note(r);
      return inventory.Answer(r);
    });
    Json clusters = Json::array(), instances = Json::array(), tags = Json::object();
    std::vector<std::string> names;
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
    clusters.push_back(zt::testing::ClusterRecord("available", names));
    tags[zt::testing::kClusterArn] = {{{"Key", "env"}, {"Value", "prod"}}};
    for (std::uint64_t host = kFirstExtraHost; host < kFirstExtraHost + extra; ++host) {
      const std::string cluster = clusterName(host);
      inventory.AddClusterHost(host, cluster, clusterArn(host));
      names.clear();
      for (int i = 1; i <= kInstances; ++i) {
        names.push_back(cluster + "-" + std::to_string(i));
        Json instance = zt::testing::InstanceRecord(names.back());
        instance["DBClusterIdentifier"] = cluster;
        instances.push_back(instance);
      }
      Json record = zt::testing::ClusterRecord("available", names);
      record["DBClusterIdentifier"] = cluster;
      record["DBClusterArn"] = clusterArn(host);
      clusters.push_back(record);
      tags[clusterArn(host)] = {{{"Key", "env"}, {"Value", "prod"}}};
    }
    aws.Command({{"op", "keys"}, {"keys", {{kKey, kSecret}}}});
    aws.Command(
        {{"op", "state"}, {"clusters", clusters}, {"instances", instances}, {"tags", tags}});
  }

  // The agent of a cluster host; at a 1 s poll or the default one. Its outputs go to a folder of
  // its own.
  std::unique_ptr<zt::testing::AgentProcess> start(std::uint64_t host = zt::testing::kClusterHostId,
                                                   bool defaultPoll = false) {
    std::vector<std::string> args{"--api-token=tok",
                                  "--host-id=" + std::to_string(host),
                                  "--api-uri=" + service.Url() + "/api",
                                  "--log-type=stderr",
                                  "--lock-dir=" + dir + "/lock",
                                  "--run-dir=" + dir + "/run",
                                  "--proxy-uri=",
                                  "--enable-cloud-tags"};
    if (!defaultPoll) args.push_back("--poll-interval=1s");
    const std::string out = dir + "/agent-" + std::to_string(host);
    std::filesystem::create_directories(out);
    return std::make_unique<zt::testing::AgentProcess>(
        ZT_AGENT_PROGRAM, args,
        std::vector<std::string>{"AWS_ENDPOINT_URL_DOCDB=" + aws.Url(),
                                 "AWS_ACCESS_KEY_ID=" + std::string(kKey),
                                 "AWS_SECRET_ACCESS_KEY=" + std::string(kSecret),
                                 "AWS_EC2_METADATA_DISABLED=true", "HOME=/nonexistent"},
        out);
  }

  // The bare libcurl client's start-up: its check-in for host 42.
  std::unique_ptr<zt::testing::AgentProcess> startReference() {
    return std::make_unique<zt::testing::AgentProcess>(
        ZT_REFERENCE_PROGRAM,
        std::vector<std::string>{"checkin", service.Url() + "/api",
                                 std::to_string(zt::testing::kClusterHostId)},
        std::vector<std::string>{"ZT_API_TOKEN=tok"}, dir);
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

  // Check-ins and cycles (a cycle begins with the cluster host's credentials) by host id.
  struct Seen {
    std::vector<std::chrono::system_clock::time_point> checkins;
    int cycles = 0;
  };
  std::map<std::uint64_t, Seen> seen() {
    std::lock_guard lock(mu);
    return seenByHost;
  }
  void note(const zt::service::Request& r) {
    const std::string hosts = "/api/v2/hosts/";
    if (!r.path.starts_with(hosts)) return;
    const std::uint64_t host = std::strtoull(r.path.c_str() + hosts.size(), nullptr, 10);
    std::lock_guard lock(mu);
    if (r.path.ends_with("/checkin"))
      seenByHost[host].checkins.push_back(std::chrono::system_clock::now());
    if (r.path.ends_with("/credentials") && r.method == "GET") seenByHost[host].cycles++;
  }

  zt::peers::TempDir tmp;
  const std::string dir = tmp.Path();
  const bool runDirMade = std::filesystem::create_directories(dir + "/run/zt-aggregator");
  std::unique_ptr<zt::testing::AggregatorSink> aggregator =
      zt::testing::AggregatorSink::ListenUnix(dir + "/run/zt-aggregator/ipc.gob");
  zt::testing::Inventory inventory;
  std::mutex mu;
  std::map<std::uint64_t, Seen> seenByHost;  // guarded by mu
  zt::service::Server service;
  zt::aws::AwsStandIn aws;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Starts a program with `start` and returns it with the milliseconds until the service has one
// more check-in.
template <class Start>
std::pair<std::unique_ptr<zt::testing::AgentProcess>, double> startToCheckin(Fixture& f,
                                                                             Start start) {
  const std::size_t before = f.requests("/checkin");
  const auto t0 = Clock::now();
  auto process = start();
  f.waitFor("/checkin", before + 1);
  return {std::move(process), ms(Clock::now() - t0)};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_StartToFirstCheckinAndStop(benchmark::State& state) {
  Fixture f;
  std::vector<double> startMs, stopMs;
  for (auto _ : state) {
    auto [agent, start] = startToCheckin(f, [&f] { return f.start(); });
    // Stop a running agent: one that has run its first cycle, past its start-up and the shared
    // ticker's first alignment to the next whole second.
    while (agent->Stderr().find("startup event") == std::string::npos)
      std::this_thread::sleep_for(200us);
    std::this_thread::sleep_for(1100ms);
    const auto t2 = Clock::now();
    agent->Signal(SIGTERM);
    agent->Wait();
    const auto t3 = Clock::now();
    startMs.push_back(start);
    stopMs.push_back(ms(t3 - t2));
    state.SetIterationTime((start + stopMs.back()) / 1000);
  }
  state.counters["start_to_checkin_ms_median"] = median(startMs);
  state.counters["sigterm_to_exit_ms_median"] = median(stopMs);
}
BENCHMARK(BM_StartToFirstCheckinAndStop)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Start to first check-in of the agent and of the bare libcurl client, one after the other in
// each iteration, so that both see the same machine.
void BM_StartToFirstCheckinVsReference(benchmark::State& state) {
  Fixture f;
  std::vector<double> agentMs, referenceMs;
  for (auto _ : state) {
    auto [agent, a] = startToCheckin(f, [&f] { return f.start(); });
    agent->Signal(SIGTERM);
    agent->Wait();
    auto [reference, r] = startToCheckin(f, [&f] { return f.startReference(); });
    if (reference->Wait() != 0) {
      state.SkipWithError(("the reference client failed: " + reference->Stderr()).c_str());
      return;
    }
    agentMs.push_back(a);
    referenceMs.push_back(r);
    state.SetIterationTime((a + r) / 1000);
  }
  state.counters["agent_ms_median"] = median(agentMs);
  state.counters["reference_ms_median"] = median(referenceMs);
  state.counters["ratio"] = median(agentMs) / median(referenceMs);
}
BENCHMARK(BM_StartToFirstCheckinVsReference)
    ->UseManualTime()
    ->Iterations(11)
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
    // Flat means no growth over the second half: the anonymous memory at half time and the
    // highest after it.
    std::this_thread::sleep_until(t0 + soak / 2);
    const double anonAtHalf = procStatus(agent->Pid())["RssAnon"];
    double anonMax = anonAtHalf;
    while (Clock::now() < t0 + soak) {
      std::this_thread::sleep_for(std::min<Clock::duration>(10s, t0 + soak - Clock::now()));
      anonMax = std::max(anonMax, procStatus(agent->Pid())["RssAnon"]);
    }
    state.counters["RssAnon_at_half"] = anonAtHalf;
    state.counters["RssAnon_growth_second_half"] = anonMax - anonAtHalf;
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

int envOr(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : fallback;
}

// A thread's name and its scheduler figures: nanoseconds on the CPU and timeslices run, from
// /proc/<pid>/task/<tid>/schedstat.
struct ThreadTimes {
  std::string comm;
  double ns = 0, slices = 0;
};
std::map<std::string, ThreadTimes> threadTimes(pid_t pid) {
  std::map<std::string, ThreadTimes> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (auto& e : std::filesystem::directory_iterator(tasks)) {
    ThreadTimes t;
    std::ifstream comm(e.path() / "comm");
    std::getline(comm, t.comm);
    double waited;
    if (std::ifstream(e.path() / "schedstat") >> t.ns >> waited >> t.slices)
      out[e.path().filename()] = t;
  }
  return out;
}

// The check-ins of a host from one time to (before) another.
int checkinsWithin(const Fixture::Seen& s, std::chrono::system_clock::time_point from,
                   std::chrono::system_clock::time_point to) {
  return static_cast<int>(std::count_if(s.checkins.begin(), s.checkins.end(),
                                        [&](auto t) { return t >= from && t < to; }));
}

// The agent idle at the default 60 s poll: from after its first cycle and check-ins, CPU time and
// wake-ups (timeslices) per thread over ZT_IDLE_SECONDS, printed as a table; the counters hold
// the totals and how many check-ins and cycles fell inside the window.
void BM_IdleCpu(benchmark::State& state) {
  const auto window = std::chrono::seconds(envOr("ZT_IDLE_SECONDS", 60));
  Fixture f;
  for (auto _ : state) {
    auto agent = f.start(zt::testing::kClusterHostId, true);
    const auto host = zt::testing::kClusterHostId;
    // The first cycle ends with the instances described; the check-in at start and the check-in
    // loop's first come before it, the variables it queued go out some 5 s after it.
    const auto described = [&f] {
      const Json log = f.aws.Requests();
      return std::any_of(log.begin(), log.end(), [](const Json& e) {
        return e.value("action", "") == "DescribeDBInstances";
      });
    };
    while (f.seen()[host].checkins.size() < 2 || !described()) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(10s);
    const auto before = threadTimes(agent->Pid());
    const auto seen0 = f.seen()[host];
    const auto t0 = std::chrono::system_clock::now();
    std::this_thread::sleep_for(window);
    const auto after = threadTimes(agent->Pid());
    const auto seen1 = f.seen()[host];
    const double seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now() - t0).count();

    std::printf("%-8s %-24s %10s %10s %14s\n", "tid", "thread", "cpu_ms", "wakeups",
                "us_per_wakeup");
    double ns = 0, slices = 0;
    for (const auto& [tid, end] : after) {
      ThreadTimes start;
      if (auto it = before.find(tid); it != before.end()) start = it->second;
      const double dns = end.ns - start.ns, dslices = end.slices - start.slices;
      ns += dns;
      slices += dslices;
      std::printf("%-8s %-24s %10.3f %10.0f %14.1f\n", tid.c_str(), end.comm.c_str(), dns / 1e6,
                  dslices, dslices > 0 ? dns / 1e3 / dslices : 0.0);
    }
    std::printf("%-33s %10.3f %10.0f %14.1f\n", "total", ns / 1e6, slices,
                slices > 0 ? ns / 1e3 / slices : 0.0);
    std::fflush(stdout);
    state.counters["cpu_ms_per_s"] = ns / 1e6 / seconds;
    state.counters["wakeups_per_s"] = slices / seconds;
    state.counters["checkins_in_window"] = checkinsWithin(seen1, t0, t0 + window + 1s);
    state.counters["cycles_in_window"] = seen1.cycles - seen0.cycles;
    agent->Signal(SIGTERM);
    if (agent->Wait() != 0) state.SkipWithError("the agent did not stop cleanly");
  }
}
BENCHMARK(BM_IdleCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A process's CPU time (user and system, all threads) in seconds, from /proc/<pid>/stat.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // from field 3 on
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A process's proportional set size in kB, from /proc/<pid>/smaps_rollup.
double pssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string key; in >> key;) {
    double kb;
    if (key == "Pss:" && in >> kb) return kb;
  }
  return 0;
}

// ZT_AGENTS agents side by side at the default 60 s poll, each with its own cluster host and
// cluster of 16 instances, against one set of stand-ins. They start 100 ms apart; once each has
// run its first cycle (registering its instances) and 5 s more have gone by, their CPU time is
// taken over ZT_DENSITY_SECONDS and their PSS at its end. A check-in is late when a whole
// minute passes without one (the agent checks in at a random second of every minute).
void BM_Density(benchmark::State& state) {
  const int n = envOr("ZT_AGENTS", 200);
  const auto window = std::chrono::seconds(envOr("ZT_DENSITY_SECONDS", 120));
  Fixture f(n);
  for (auto _ : state) {
    std::vector<std::unique_ptr<zt::testing::AgentProcess>> agents;
    for (int i = 0; i < n; ++i) {
      agents.push_back(f.start(kFirstExtraHost + i, true));
      std::this_thread::sleep_for(100ms);
    }
    for (bool settled = false; !settled; std::this_thread::sleep_for(1s)) {
      const auto seen = f.seen();
      settled = true;
      for (int i = 0; i < n && settled; ++i) {
        auto it = seen.find(kFirstExtraHost + i);
        settled = it != seen.end() && it->second.cycles > 0 && !it->second.checkins.empty();
      }
    }
    std::this_thread::sleep_for(5s);
    std::vector<double> cpu0;
    for (auto& a : agents) cpu0.push_back(cpuSeconds(a->Pid()));
    const auto t0 = std::chrono::system_clock::now();
    std::this_thread::sleep_for(window);
    double cpu = 0, pss = 0;
    for (std::size_t i = 0; i < agents.size(); ++i) {
      cpu += cpuSeconds(agents[i]->Pid()) - cpu0[i];
      pss += pssKb(agents[i]->Pid());
    }
    const auto t1 = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();

    // Lateness over the whole run: whole minutes skipped between two check-ins of an agent, or
    // since its last one.
    const auto minute = [](std::chrono::system_clock::time_point t) {
      return std::chrono::duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
    };
    int late = 0, inWindow = 0;
    double maxGap = 0;
    for (const auto& [host, s] : f.seen()) {
      if (host < kFirstExtraHost) continue;
      inWindow += checkinsWithin(s, t0, t1);
      for (std::size_t i = 1; i < s.checkins.size(); ++i) {
        late += minute(s.checkins[i]) - minute(s.checkins[i - 1]) > 1;
        maxGap = std::max(maxGap,
                          std::chrono::duration<double>(s.checkins[i] - s.checkins[i - 1]).count());
      }
      late += minute(t1) - minute(s.checkins.back()) > 1;
    }
    std::printf(
        "agents %d, window %.0f s: PSS %.1f MB total, %.2f MB per agent; CPU %.1f ms/s total, "
        "%.1f ms per agent per minute\n",
        n, seconds, pss / 1024, pss / 1024 / n, cpu * 1000 / seconds,
        cpu * 1000 / n / seconds * 60);
    std::printf("scaled to 1,000 agents: PSS %.2f GB, CPU %.3f cores\n",
                pss / n * 1000 / 1024 / 1024, cpu / seconds / n * 1000);
    std::printf("check-ins in the window %d (about %.0f expected), late %d, longest gap %.0f s\n",
                inWindow, n * seconds / 60, late, maxGap);
    std::fflush(stdout);
    state.counters["pss_mb_per_agent"] = pss / 1024 / n;
    state.counters["cpu_ms_per_agent_per_min"] = cpu * 1000 / n / seconds * 60;
    state.counters["late_checkins"] = late;
    for (auto& a : agents) a->Signal(SIGTERM);
    int unclean = 0;
    for (auto& a : agents) unclean += a->Wait() != 0;
    if (unclean)
      state.SkipWithError((std::to_string(unclean) + " agents did not stop cleanly").c_str());
  }
}
BENCHMARK(BM_Density)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
