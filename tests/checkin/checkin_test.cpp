#include "checkin/checkin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "checkin/launch.h"
#include "checkin/state.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "testing/driventick/driven_ticker.h"
#include "testing/logcapture/log_capture.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace zt::checkin {
namespace {

using namespace std::chrono_literals;
using service::Reply;

const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";

std::string statusOf(const std::string& name) {
  for (auto& e : Entries())
    if (e.Name == name) return e.Status;
  return "(none)";
}

// A launched task's entry and subscription exist once Launch returns, before the task has run,
// and end with it: the subscription, then the entry.
TEST(LaunchTest, EntryAndSubscriptionLiveExactlyAsLongAsTheTask) {
  testing::DrivenTicker ticker;
  runtime::Chan<runtime::Unit> release(0);
  runtime::Chan<std::string> seen(1);
  Launch("launched", {.checkin = "launched.entry", .ticker = ticker.t.get(), .period = 0},
         [&](Task& t) {
           release.recv();
           seen.send(t.state->Name());
         });
  EXPECT_EQ(statusOf("launched.entry"), "Started");
  EXPECT_TRUE(ticker.t->IsSubscribed("launched.entry")) << "under the entry's name";
  release.send({});
  EXPECT_EQ(*seen.recv(), "launched.entry");
  EXPECT_TRUE(testing::Eventually([&] {
    return statusOf("launched.entry") == "ExitedOK" && !ticker.t->IsSubscribed("launched.entry");
  }));

  // Without an entry the subscription goes by the task's name; a dry one is closed from the start.
  Launch("plain", {.ticker = ticker.t.get(), .dry = true}, [&](Task& t) {
    seen.send(t.state ? "state" : t.ticks->C().recv() ? "tick" : "closed");
  });
  EXPECT_EQ(*seen.recv(), "closed");
  EXPECT_TRUE(testing::Eventually([&] { return !ticker.t->IsSubscribed("plain"); }));
  EXPECT_EQ(statusOf("plain"), "(none)");
}

TEST(StateTest, ExitRuleTable) {
  const struct {
    std::vector<const char*> before;  // words stored first
    const char* want;
  } rows[] = {
      {{}, "ExitedOK"},
      {{""}, "ExitedOK"},
      {{"Started"}, "ExitedOK"},
      {{"OK"}, "ExitedOK"},
      {{"OK", "Exited"}, "ExitedOK"},  // after "ExitedOK"
      {{"Warn"}, "ExitedWarn"},
      {{"Warn", "Exited"}, "ExitedWarn"},  // after "ExitedWarn"
      {{"Error"}, "Exited"},
      {{"Timeout"}, "Exited"},
      {{"Error", "Exited"}, "Exited"},  // after "Exited"
      {{"ok"}, "Exited"},               // exact, case-sensitive
      {{"Other"}, "Exited"},
  };
  int i = 0;
  for (auto& r : rows) {
    const std::string name = "exit-rule-" + std::to_string(i++);
    for (const char* w : r.before) Update(name, w, "");
    EXPECT_EQ(Update(name, "Exited", ""), r.want) << name;
    EXPECT_EQ(statusOf(name), r.want) << name;
  }
  EXPECT_EQ(Update("exit-rule-other", "Warn", "disk slow"), "Warn") << "other words are kept";
}

TEST(StateTest, ReportsAndTheirFinalWords) {
  auto warned = StartWithTimeout("warned", 0s);
  EXPECT_EQ(statusOf("warned"), "Started");
  warned->Warn("slow");
  warned->Exit();
  EXPECT_EQ(statusOf("warned"), "ExitedWarn");

  auto failed = StartWithTimeout("failed", 0s);
  failed->Error("boom");
  failed->Exit();
  EXPECT_EQ(statusOf("failed"), "Exited");

  // A task leaving by a failure passes through "Error" and ends as "Exited".
  auto thrown = StartWithTimeout("thrown", 0s);
  thrown->Ok();
  std::vector<std::string> words;
  thrown->Subscribe([&](const std::string& w) { words.push_back(w); });
  try {
    struct ExitOnLeave {
      State& s;
      ~ExitOnLeave() { s.Exit(); }
    } guard{*thrown};
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(words, (std::vector<std::string>{"Error", "Exited"}));
  EXPECT_EQ(statusOf("thrown"), "Exited");
}

TEST(StateTest, ReportAfterExitIsAProgrammingError) {
  auto s = StartWithTimeout("SendVarsToAPI", 0s);
  s->Exit();
  try {
    s->Ok();
    FAIL();
  } catch (const RuntimeFailure& f) {
    EXPECT_STREQ(f.what(), "checkin OK for exited SendVarsToAPI");
  }
}

TEST(StateTest, WatchdogStoresTimeoutOncePerSilenceAndWarns) {
  testing::LogCapture log;
  auto s = StartWithTimeout("silent", 100ms);
  runtime::Chan<std::string> words(8);
  s->Subscribe([&](const std::string& w) { words.try_send(w); });
  // Bounded waits, so that a missed word fails instead of hanging.
  auto next = [&] {
    runtime::Timer limit(5s);
    std::optional<std::string> w;
    std::optional<runtime::Time> t;
    return runtime::Select(runtime::Recv(words, w), runtime::Recv(limit.C(), t)) == 0
               ? *w
               : std::string("(nothing)");
  };
  EXPECT_EQ(next(), "Timeout");
  EXPECT_EQ(statusOf("silent"), "Timeout");
  std::this_thread::sleep_for(250ms);  // still silent: no second "Timeout", no second warning
  EXPECT_EQ(words.len(), 0u);
  s->Ok();
  EXPECT_EQ(next(), "OK");
  EXPECT_EQ(statusOf("silent"), "OK");
  s->Exit();
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"[WARN] " + kPid + "checkin timeout for silent"}));
}

class CheckinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    apiclient::BaseURI = server_.Url() + "/api";
    client_ = apiclient::NewClient("tok", 2s);
  }
  service::Server server_;
  std::shared_ptr<apiclient::Client> client_;
};

TEST_F(CheckinTest, SendCarriesTemplateAndTasks) {
  testing::LogCapture log;
  checkin::Setup("zt-docdb-control", "0.1.0", "2026-12-15T10:00:00Z GNU-12.2.0 abc123", client_);
  Update("SendEvents", "Started", "");
  Send(42);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/v2/hosts/42/agents/zt-docdb-control/checkin");
  auto body = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(body["pid"], getpid());
  EXPECT_EQ(body["version"], "0.1.0");
  EXPECT_EQ(body["sha"], "abc123");
  EXPECT_GE(body["ts"].get<std::uint32_t>(), body["started"].get<std::uint32_t>());
  EXPECT_TRUE(std::any_of(body["tasks"].begin(), body["tasks"].end(), [](auto& t) {
    return t["name"] == "SendEvents" && t["status"] == "Started";
  }));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"[INFO] " + kPid + "checkin OK"}));

  server_.Respond(Reply{.status = 202, .reason = "Accepted"});
  Send(42);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"[INFO] " + kPid +
                                      "checkin failed with http status 202 202 Accepted"}));
  server_.Respond(Reply{.status = 500, .body = "{}"});
  Send(42);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[WARN] " + kPid + "checkin failed: HTTP Status Code: 500", 0), 0u)
      << lines[0];
}

TEST_F(CheckinTest, ShaIsTheLastBlankSeparatedWord) {
  const std::pair<const char*, const char*> rows[] = {{"nodescription", ""},
                                                      {" leading", ""},
                                                      {"a b c", "c"},
                                                      {"built at x rev", "rev"},
                                                      {"a ", ""}};
  for (auto [desc, sha] : rows) {
    checkin::Setup("agent", "1", desc, client_);
    Send(1);
    EXPECT_EQ(nlohmann::json::parse(server_.Requests().back().body)["sha"], sha) << desc;
  }
}

// The start-up and shut-down events share one process-wide order (a run's last event is its
// shut-down event), so one test walks through it: start-up sent, start-up refused by the
// service, a shut-down event that waits for a start-up event in flight, a refused and an
// accepted shut-down event, and no start-up event once stopping.
TEST_F(CheckinTest, StartupAndShutdownEvents) {
  testing::LogCapture log;
  SendStartupEvent(*client_, 7, "zt-docdb-control", "0.1.0");
  auto start = nlohmann::json::parse(server_.Requests().at(0).body);
  EXPECT_EQ(server_.Requests().at(0).path, "/api/v2/events");
  EXPECT_EQ(start["type"], "Agent Startup");
  EXPECT_EQ(start["message"], "zt-docdb-control starting version 0.1.0");
  EXPECT_EQ(start["level"], "info");
  EXPECT_EQ(start["group"], "system");
  EXPECT_EQ(start["host"], 7);
  EXPECT_EQ(start["uuid"].get<std::string>().size(), 32u);

  // A start-up event held by the service: the stop cancels it, then sends the shut-down event
  // without waiting for the held answer.
  runtime::Chan<runtime::Unit> release;
  server_.Handle([&](const service::Request& r) {
    if (r.body.find("Agent Startup") != std::string::npos) {
      std::ignore = release.recv();
      return Reply{.status = 503};
    }
    return Reply{};
  });
  runtime::Chan<runtime::Unit> startupDone;
  runtime::Go("startup", [&] {
    SendStartupEvent(*client_, 7, "a", "1");
    startupDone.close();
  });
  ASSERT_TRUE(testing::Eventually([&] { return server_.Requests().size() == 2; }));
  runtime::Chan<Error> shutdownDone(1);
  runtime::Go("shutdown", [&] {
    shutdownDone.send(SendShutdownEvent(
        *client_, 7, "zt-docdb-control 0.1.0 stopped: signal received (terminated)"));
  });
  EXPECT_FALSE(*shutdownDone.recv());
  std::ignore = startupDone.recv();
  ASSERT_EQ(server_.Requests().size(), 3u);
  release.close();
  auto stop = nlohmann::json::parse(server_.Requests().at(2).body);
  EXPECT_EQ(stop["type"], "Agent Shutdown");
  EXPECT_EQ(stop["message"], "zt-docdb-control 0.1.0 stopped: signal received (terminated)");
  EXPECT_NE(start["uuid"], stop["uuid"]);

  server_.Respond(Reply{.status = 503});
  EXPECT_EQ(SendShutdownEvent(*client_, 7, "bye").message().rfind("HTTP Status Code: 503", 0), 0u);
  SendStartupEvent(*client_, 7, "late", "1");
  EXPECT_EQ(server_.Requests().size(), 4u) << "no start-up event once stopping";

  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[INFO] " + kPid + "sent agent startup event to API");
  EXPECT_EQ(lines[1], "[INFO] " + kPid + "could not send agent startup event to API");
  EXPECT_EQ(lines[2], "[INFO] " + kPid + "sending shutdown event");
  EXPECT_EQ(lines[3], "[INFO] " + kPid + "sending shutdown event");
  EXPECT_EQ(
      lines[4].rfind("[INFO] " + kPid + "could not send shutdown event: HTTP Status Code: 503", 0),
      0u)
      << lines[4];
  EXPECT_EQ(lines[5], "[INFO] " + kPid + "not sending agent startup event: the agent is stopping");
}

// Runs the schedule over the given ticks and returns how many check-ins it made; the k-th
// check-in finishes at finished[k] (the clock the schedule reads afterwards). The ticks go through
// a hand-over queue, so each is dealt with in turn.
int runSchedule(const std::string& key, std::uint64_t host, const std::vector<ts::Ts>& ticks,
                const std::vector<ts::Ts>& finished) {
  runtime::Chan<runtime::Time> ch(0);
  runtime::Chan<int> sends(1);
  runtime::Go("sendloop", [&] {
    std::size_t n = 0;
    detail::SendLoop(
        key, host, ch, [&] { return finished.at(n - 1); }, [&n] { n++; });
    sends.send(static_cast<int>(n));
  });
  for (ts::Ts t : ticks) ch.send(ts::Time(t));
  ch.close();
  return *sends.recv();
}

TEST(ScheduleTest, OncePerMinuteAtTheKeysSecond) {
  testing::LogCapture log(6);
  // The check-in finishes at ...020: the next is due at ...060 plus this key's 53.
  EXPECT_EQ(runSchedule("token", 42, {1200000010, 1200000011, 1200000112}, {1200000020}), 1);
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "[DEBUG] " + kPid + "\tCheckin done! Go again at 2008-01-10 21:21:53 +0000 UTC");
  EXPECT_EQ(
      runSchedule("token", 42, {1200000010, 1200000113, 1200000114}, {1200000020, 1200000123}), 2);
}

TEST(ScheduleTest, ZeroJitterOnAWholeMinuteChecksInAtTheNextTick) {
  // A check-in finishing at 1200003720, a multiple of 60 whose second for this key is 0.
  EXPECT_EQ(runSchedule("token", 42, {1200003710, 1200003720}, {1200003720, 1200003730}), 2);
  EXPECT_EQ(runSchedule("token", 42, {1200003650, 1200003660}, {1200003660}), 1);
}

TEST(ScheduleTest, HostIdsSpreadOverTheMinute) {
  std::set<std::string> lines;
  for (std::uint64_t host = 1; host <= 8; host++) {
    testing::LogCapture log(6);
    runSchedule("token", host, {1200000050}, {1200000060});
    auto l = log.Lines();
    ASSERT_EQ(l.size(), 1u);
    lines.insert(l[0]);
  }
  EXPECT_GE(lines.size(), 5u) << "eight hosts share too few seconds";
}

}  // namespace
}  // namespace zt::checkin
