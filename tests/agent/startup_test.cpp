// Runs the whole agent against the local stand-in of the service: start-up, check-in, the
// configuration report, the process lock, the fatal start-up checks and the orderly stop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "testing/agentproc/agent_process.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/docdb/inventory.h"
#include "testing/peers/process.h"
#include "testing/peers/proxies.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    server_.Handle([this](const zt::service::Request& r) { return answer(r); });
  }
  void TearDown() override { server_.Stop(); }

  // The service: a configuration for GET .../config, the cluster host and its parent for the
  // cluster monitor's start, an empty answer otherwise.
  zt::service::Reply answer(const zt::service::Request& r) {
    if (r.method == "GET" && r.path.ends_with("/agents/zt-docdb-control/config"))
      return {.body = serviceConfig_};
    if (r.path == kHosts) return inventory_.Answer(r);
    return {};
  }

  // Arguments for a run against the stand-in, logging to standard error.
  Args args(const Args& more = {}) {
    Args a = {"--api-token=tok",
              "--host-id=42",
              "--api-uri=" + server_.Url() + "/api",
              "--log-type=stderr",
              "--lock-dir=" + dir_ + "/lock",
              "--run-dir=" + dir_ + "/run",
              "--proxy-uri=",
              "--poll-interval=0s"};  // the cluster monitor starts, but runs no cycle
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  std::unique_ptr<zt::testing::AgentProcess> start(const Args& a, const Args& env = {},
                                                   const std::string& name = "run") {
    const std::string d = dir_ + "/" + name;
    std::filesystem::create_directories(d);
    return std::make_unique<zt::testing::AgentProcess>(zt::peers::TestSetting("ZT_AGENT_PROGRAM"), a, env, d);
  }

  // Waits until the agent has logged `text`.
  bool logged(const zt::testing::AgentProcess& agent, const std::string& text) {
    return zt::testing::Eventually([&] { return agent.Stderr().find(text) != std::string::npos; });
  }

  // Waits until the agent has tried its start-up event: it then handles signals in order (before
  // that point a signal ends it with the default action). The event may fail: a peer that closes
  // each connection after its answer without saying so (tinyproxy) can close the kept connection
  // under the event's request, which is then not sent again.
  bool running(const zt::testing::AgentProcess& agent) {
    return logged(agent, " agent startup event to API\n");
  }

  std::vector<zt::service::Request> requests(const std::string& suffix) {
    std::vector<zt::service::Request> out;
    for (auto& r : server_.Requests())
      if (r.path.ends_with(suffix)) out.push_back(r);
    return out;
  }

  static constexpr char kHosts[] = "/api/v2/hosts";
  zt::peers::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  zt::testing::Inventory inventory_;
  zt::service::Server server_;
  // The aggregator where the default URI list points first.
  const std::string aggregatorSocket_ = dir_ + "/run/zt-aggregator/ipc.gob";
  const bool runDirMade_ = std::filesystem::create_directories(dir_ + "/run/zt-aggregator");
  std::unique_ptr<zt::testing::AggregatorSink> aggregator_ =
      zt::testing::AggregatorSink::ListenUnix(aggregatorSocket_);
  std::string serviceConfig_ = R"({"log-level": "6", "api-uri": "http://unused.invalid"})";
};

TEST_F(StartupTest, RunsUntilTerminatedAndStopsInOrder) {
  auto agent = start(args());
  ASSERT_TRUE(logged(*agent, "] Using aggregator URI ")) << agent->Stderr();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  const std::string log = agent->Stderr();
  EXPECT_THAT(log, ContainsRegex("\\[INFO\\] pid\\[[0-9]+\\] zt-docdb-control version [^ ]+ "
                                 "starting, sending to \\[\\{RUNDIR\\}/zt-aggregator/ipc.gob "
                                 "127.0.0.1:8034\\]\n"));
  EXPECT_THAT(log, HasSubstr("] Using aggregator URI " + aggregatorSocket_ + "\n"));
  EXPECT_THAT(log, ContainsRegex("[0-9] sendGobsToAggregatorStream\\(" + aggregatorSocket_ +
                                 "\\) \\(exiting\\): cntMetrics=[0-9]+  cntBytes=[0-9]+  "
                                 "cntWrites=[0-9]+  cntWriteErrors=0 \\(last error: <nil>\\)\n"));
  EXPECT_THAT(log, HasSubstr("] checkin OK\n"));
  EXPECT_THAT(log, HasSubstr("] sent agent startup event to API\n"));
  EXPECT_THAT(log, ContainsRegex("\\[DEBUG\\] pid\\[[0-9]+\\] IsSupervisorChild false\n"))
      << "the service's log-level 6 applies: no local source set it";
  EXPECT_THAT(log, ContainsRegex("zt-docdb-control version [^ ]+ exiting on terminated "
                                 "\\[event:sent\\] \\[extra:clean\\]\n$"));

  // What the service saw, in order: configuration, report, check-in, start-up, shut-down.
  // (The cluster monitor's look-ups of its hosts interleave with them.)
  std::vector<std::string> seq;
  for (auto& r : server_.Requests())
    if (r.path != kHosts) seq.push_back(r.method + " " + r.path);
  const std::string base = "/api/v2/hosts/42/agents/zt-docdb-control";
  ASSERT_GE(seq.size(), 5u);
  EXPECT_EQ(seq[0], "GET " + base + "/config");
  EXPECT_EQ(seq[1], "PUT " + base + "/config/current");
  EXPECT_EQ(seq[2], "POST " + base + "/checkin");
  EXPECT_EQ(seq[3], "POST /api/v2/events");
  // The check-in loop's first check-in may still cross the stop; the last event is the shut-down.
  auto last = std::find_if(seq.rbegin(), seq.rend(),
                           [](const std::string& r) { return !r.ends_with("/checkin"); });
  ASSERT_NE(last, seq.rend());
  EXPECT_EQ(*last, "POST /api/v2/events");

  auto report = nlohmann::json::parse(requests("/config/current").at(0).body);
  EXPECT_EQ(report["Elems"]["api-token"]["value"], "secret");
  EXPECT_EQ(report["Elems"]["api-token"]["sensitive"], true);
  EXPECT_EQ(report["Elems"]["log-level"]["source"], "api");
  EXPECT_EQ(report["Elems"]["api-uri"]["source"], "cmdline") << "local sources win";
  auto shutdown = nlohmann::json::parse(requests("/api/v2/events").back().body);
  EXPECT_THAT(shutdown["message"].get<std::string>(),
              ContainsRegex("^zt-docdb-control [^ ]+ stopped: signal received \\(terminated\\)$"));

  struct stat st;
  ASSERT_EQ(stat((dir_ + "/lock/zt-docdb-control_42").c_str(), &st), 0) << "left behind";
  EXPECT_EQ(st.st_mode & 0777, 0400);
}

TEST_F(StartupTest, SelfMetricsReachTheAggregator) {
  auto agent = start(args());
  auto seen = [this](const std::string& name) {
    for (const auto& o : aggregator_->Observations()) {
      if (o.name == name && o.host == 42) return true;
    }
    return false;
  };
  EXPECT_TRUE(zt::testing::Eventually([&] {
    return seen("agents.zt_docdb_control.api.total.req_count") &&
           seen("agents.zt_docdb_control.dropped_ticks") &&
           seen("agents.zt_docdb_control.metrics_sent.count");
  })) << agent->Stderr();
  EXPECT_THAT(aggregator_->Errors(), ::testing::ElementsAre());
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_THAT(agent->Stderr(), HasSubstr("[extra:clean]\n"));
}

TEST_F(StartupTest, AStopDuringTheStartUpCheckInLeavesTheShutDownEventLast) {
  // The service holds the start-up check-in, and then the shut-down event, until released.
  std::atomic<bool> checkinHeld{false}, releaseCheckin{false}, releaseShutdown{false};
  server_.Handle([&](const zt::service::Request& r) {
    if (r.path.ends_with("/checkin")) {
      checkinHeld = true;
      std::ignore = zt::testing::Eventually([&] { return releaseCheckin.load(); });
    } else if (r.body.find("Agent Shutdown") != std::string::npos) {
      std::ignore = zt::testing::Eventually([&] { return releaseShutdown.load(); });
    }
    return answer(r);
  });
  auto events = [&] {
    std::vector<std::string> types;
    for (const auto& r : requests("/api/v2/events")) {
      types.push_back(nlohmann::json::parse(r.body)["type"].get<std::string>());
    }
    return types;
  };
  auto agent = start(args({"--fetch-config=false"}));
  ASSERT_TRUE(zt::testing::Eventually([&] { return checkinHeld.load(); })) << agent->Stderr();
  agent->Signal(SIGTERM);
  EXPECT_TRUE(zt::testing::Eventually([&] { return !events().empty(); }));
  releaseCheckin = true;  // the start-up goes on while the shut-down event is under way
  EXPECT_TRUE(logged(*agent, "] not sending agent startup event: the agent is stopping\n"));
  releaseShutdown = true;
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_THAT(events(), ::testing::ElementsAre("Agent Shutdown"));
}

TEST_F(StartupTest, TheProxyPasswordIsMaskedInTheReportAndNeverLogged) {
  zt::peers::Tinyproxy proxy("user s3cret-pw");
  auto agent =
      start(args({"--proxy-uri=http://user:s3cret-pw@127.0.0.1:" + std::to_string(proxy.Port()),
                  "--log-level=7"}));
  ASSERT_TRUE(running(*agent)) << agent->Stderr();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  auto report = nlohmann::json::parse(requests("/config/current").at(0).body);
  EXPECT_EQ(report["Elems"]["proxy-uri"]["value"],
            "http://user:xxxxx@127.0.0.1:" + std::to_string(proxy.Port()));
  EXPECT_THAT(agent->Stderr(), ::testing::Not(HasSubstr("s3cret-pw")));
  for (const auto& r : server_.Requests())
    EXPECT_THAT(r.body, ::testing::Not(HasSubstr("s3cret-pw")));
}

TEST_F(StartupTest, SecondCopyForTheSameHostIsRefusedUnlessSupervised) {
  auto first = start(args({"--fetch-config=false"}), {}, "first");
  ASSERT_TRUE(running(*first)) << first->Stderr();

  auto second = start(args({"--fetch-config=false"}), {}, "second");
  EXPECT_EQ(second->Wait(), 5);
  EXPECT_THAT(second->Stderr(), HasSubstr("another instance appears to be running\n"));

  auto otherHost = start(args({"--fetch-config=false", "--host-id=43"}), {}, "other");
  auto supervised = start(args({"--fetch-config=false"}), {"__ZT_SUPERVISOR=1"}, "supervised");
  ASSERT_TRUE(running(*otherHost)) << otherHost->Stderr();
  ASSERT_TRUE(running(*supervised)) << supervised->Stderr();
  for (auto* p : {first.get(), otherHost.get(), supervised.get()}) {
    p->Signal(SIGINT);
    EXPECT_EQ(p->Wait(), 0);
  }
  EXPECT_TRUE(requests("/config").empty()) << "no fetch without fetch-config";
  EXPECT_TRUE(requests("/config/current").empty()) << "and no report";

  auto holder = start(args({"--fetch-config=false"}), {}, "holder");
  ASSERT_TRUE(running(*holder)) << holder->Stderr();
  auto refused = start(args({"--fetch-config=false"}), {"__ZT_SUPERVISOR="}, "refused");
  EXPECT_EQ(refused->Wait(), 5) << "an empty supervisor variable does not count";
  holder->Signal(SIGTERM);
  EXPECT_EQ(holder->Wait(), 0);
}

TEST_F(StartupTest, ServiceThatDoesNotAnswerTheShutdownEventDelaysTheExitAtMostTheBound) {
  server_.Handle([this](const zt::service::Request& r) {
    if (r.body.find("Agent Shutdown") != std::string::npos)
      return zt::service::Reply{.body = "{}", .stall = 20s};  // the body never comes in time
    return answer(r);
  });
  auto agent = start(args());
  ASSERT_TRUE(running(*agent)) << agent->Stderr();
  const auto signalled = std::chrono::steady_clock::now();
  agent->Signal(SIGTERM);
  agent->Signal(SIGTERM);  // a second signal changes nothing
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
  EXPECT_THAT(agent->Stderr(),
              ContainsRegex("exiting on terminated \\[event:timeout\\] \\[extra:clean\\]\n$"));
}

TEST_F(StartupTest, UnreachableServiceWithoutConfigFetchStillRuns) {
  auto agent = start(args({"--fetch-config=false", "--api-uri=http://127.0.0.1:1/api"}));
  ASSERT_TRUE(logged(*agent, "] could not send agent startup event to API\n")) << agent->Stderr();
  EXPECT_THAT(agent->Stderr(), ContainsRegex("\\[WARN\\] pid\\[[0-9]+\\] checkin failed: "));
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_THAT(agent->Stderr(), HasSubstr("] could not send shutdown event: "));
}

TEST_F(StartupTest, ProfilingTaskSendsProfilesAndLogsWhyItGaveUp) {
  // The shortest interval the option takes.
  auto agent = start(args({"--fetch-config=false", "--profiling=goroutine/1s"}), {}, "profiling");
  ASSERT_TRUE(logged(*agent, "] sent goroutine profile\n")) << agent->Stderr();
  EXPECT_THAT(agent->Stderr(), HasSubstr("] will send goroutine profile every 1s\n"));
  EXPECT_FALSE(requests("/api/v2/hosts/42/agents/zt-docdb-control/profiles/goroutine").empty());
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);

  // A bad option ends only the profiling task, with its error on one INFO line.
  agent = start(args({"--fetch-config=false", "--profiling=disk/30s"}), {}, "bad-profiling");
  ASSERT_TRUE(logged(*agent, "] prof: bad profile type in option 'disk/30s'\n")) << agent->Stderr();
  ASSERT_TRUE(running(*agent)) << agent->Stderr();
  EXPECT_THAT(agent->Stderr(), ContainsRegex("\\[INFO\\] pid\\[[0-9]+\\] prof: bad profile type"));
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
}

TEST_F(StartupTest, FatalStartupChecks) {
  std::ofstream(dir_ + "/file") << "x";
  std::filesystem::create_directories(dir_ + "/lockdir/zt-docdb-control_42");
  const struct {
    const char* name;
    Args more;
    int status;
    std::string line;  // the end of the one FATAL line
  } rows[] = {
      {"bad proxy", {"--proxy-uri=ftp://proxy:1"}, 4, "bad proxy: unknown scheme ftp"},
      {"unknown log type", {"--log-type=Syslog"}, 1, "illegal value for --log-type:Syslog"},
      {"lock directory under a file",
       {"--fetch-config=false", "--lock-dir=" + dir_ + "/file/lock"},
       1,
       "error creating locking directory \\(" + dir_ + "/file/lock\\): mkdir " + dir_ +
           "/file: not a directory"},
      {"lock path that is a directory (not another copy)",
       {"--fetch-config=false", "--lock-dir=" + dir_ + "/lockdir"},
       1,
       "cannot take the process lock: open " + dir_ +
           "/lockdir/zt-docdb-control_42: is a directory"},
      {"service unreachable while fetching the configuration",
       {"--api-uri=http://127.0.0.1:1/api"},
       7,
       "failed to get config from the API: .*connection refused"},
      {"log size whose byte count does not fit",
       {"--log-type=file", "--log-dir=" + dir_, "--log-max-size=152960401859199602"},
       1,
       "invalid value \"152960401859199602\" for flag -log-max-size: value out of range"},
      {"unwritable log directory",
       {"--log-type=file", "--log-dir=" + dir_ + "//file/"},  // joined with one separator
       1,
       "open " + dir_ + "/file/zt-docdb-control_42.log: not a directory"},
  };
  for (auto& r : rows) {
    auto agent = start(args(r.more));
    EXPECT_EQ(agent->Wait(), r.status) << r.name;
    EXPECT_THAT(agent->Stderr(), ContainsRegex("\\[FATAL\\] pid\\[[0-9]+\\] " + r.line + "\n$"))
        << r.name;
  }

  // The configuration fetch fails before the log output is chosen: the line goes to stderr.
  server_.Handle([](const zt::service::Request&) { return zt::service::Reply{.status = 500}; });
  auto agent = start(args({"--log-type=file", "--log-dir=" + dir_}));
  EXPECT_EQ(agent->Wait(), 7);
  EXPECT_THAT(agent->Stderr(),
              ContainsRegex("\\[FATAL\\] pid\\[[0-9]+\\] failed to get config from the API: "
                            "HTTP Status Code: 500"));
}

TEST_F(StartupTest, CheckInsListEveryTask) {
  const std::set<std::string> every = {"sys.GetMissedMultiticks", "GetApiTraffic",
                                       "SendEvents",              "SendVarsToAPI",
                                       "aggregator.SendToAggregator", "MonitorDocumentDBCluster"};
  // The loop's first check-in comes at the next whole second, after the tasks have started,
  // unless that second falls in the few milliseconds in which they start: then the agent is run
  // again (the next check-in would come a minute later).
  std::set<std::string> listed;
  for (int attempt = 0; attempt < 3 && listed != every; attempt++) {
    const std::size_t before = requests("/checkin").size();
    auto agent = start(args(), {}, "run" + std::to_string(attempt));
    ASSERT_TRUE(zt::testing::Eventually([&] { return requests("/checkin").size() >= before + 2; }))
        << agent->Stderr();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0);
    const auto checkins = requests("/checkin");
    auto startup = nlohmann::json::parse(checkins[before].body);
    EXPECT_EQ(startup["tasks"], nlohmann::json::array()) << "the start-up's comes before the tasks";
    listed.clear();
    const auto loop = nlohmann::json::parse(checkins[before + 1].body);
    for (const auto& t : loop["tasks"]) {
      listed.insert(t["name"].get<std::string>());
      EXPECT_THAT(t["status"].get<std::string>(), ::testing::AnyOf("Started", "OK")) << t;
    }
  }
  EXPECT_EQ(listed, every);
}

}  // namespace
