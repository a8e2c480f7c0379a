#include "sendstuff/send_vars.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "checkin/launch.h"
#include "checkin/state.h"
#include "platform/runtime/task.h"
#include "testing/driventick/driven_ticker.h"
#include "testing/logcapture/log_capture.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace zt::sendstuff {
namespace {

using namespace std::chrono_literals;
using apiclient::StringMap;
using runtime::Chan;
using runtime::Unit;
using service::Reply;
using testing::Eventually;

const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";

std::string taskStatus() {
  for (auto& e : checkin::Entries())
    if (e.Name == kTaskName) return e.Status;
  return "(none)";
}

// One run of the sender on a task of its own, with a ticker driven by the test. Batches are
// handed over (a queue of capacity 0).
class VarsSender {
 public:
  VarsSender(apiclient::Client& client, bool onlyChanged) {
    checkin::Launch("SendVarsToAPI",
                    {.checkin = std::string(kTaskName), .ticker = ticker.t.get(), .period = 0},
                    [this, &client, onlyChanged](checkin::Task& t) {
                      SendVarsToAPI(vars, client, 42, *t.state, *t.ticks, onlyChanged);
                      done.close();
                    });
  }
  ~VarsSender() { stop(); }

  // Hands the batch over and waits until the sender has dealt with it: the empty batch after it
  // changes nothing, and the sender takes it only once it is done with the first.
  void batch(StringMap m) {
    vars.send(std::move(m));
    vars.send({});
  }
  // Stops the ticker, which closes the sender's subscription, and waits for the sender's end.
  void stop() {
    ticker.t->Stop();
    ended();
  }
  // Waits until the sender has returned and its task has ended, its entry and subscription with it.
  void ended() {
    EXPECT_EQ(done.recv(), std::nullopt);
    EXPECT_TRUE(Eventually([] {
      auto tasks = runtime::LiveTasks();
      return std::none_of(tasks.begin(), tasks.end(), [](auto& t) { return t.name == kTaskName; });
    }));
  }

  testing::DrivenTicker ticker;
  Chan<StringMap> vars{0};
  Chan<Unit> done{0};
};

// The service stand-in and a client of it.
struct Service {
  Service() {
    EXPECT_FALSE(server.Start());
    apiclient::BaseURI = server.Url() + "/api";
    client = apiclient::NewClient("tok", 5s);
  }

  // Waits until the service has got n requests in all, then gives the variables of each.
  std::vector<StringMap> sent(std::size_t n) {
    EXPECT_TRUE(Eventually([&] { return server.Requests().size() >= n; })) << n;
    std::vector<StringMap> out;
    for (auto& r : server.Requests()) {
      EXPECT_EQ(r.method + " " + r.path, "PUT /api/v2/hosts/42/variables");
      out.push_back(nlohmann::json::parse(r.body).get<StringMap>());
    }
    return out;
  }

  service::Server server;
  std::shared_ptr<apiclient::Client> client;
};

TEST(SendVarsTest, OneBatchIsSentOnTheFifthTick) {
  Service svc;
  testing::LogCapture log;
  VarsSender s(*svc.client, false);
  s.batch({{"a", "1"}});
  s.ticker.tick(4);
  EXPECT_EQ(svc.server.Requests().size(), 0u);
  s.ticker.tick();
  EXPECT_EQ(svc.sent(1), (std::vector<StringMap>{{{"a", "1"}}}));
  EXPECT_TRUE(Eventually([] { return taskStatus() == "OK"; }));
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"[INFO] " + kPid + "sending 1 variables to API"}));

  // Sent: the subscription is paused, and an equal value is sent again by the next batch.
  s.ticker.tick(900);
  s.batch({{"a", "1"}});
  s.ticker.tick(5);
  EXPECT_EQ(svc.sent(2), (std::vector<StringMap>{{{"a", "1"}}, {{"a", "1"}}}));
  s.stop();
  EXPECT_EQ(taskStatus(), "ExitedOK");
}

TEST(SendVarsTest, BatchesBeforeTheSendAreMerged) {
  Service svc;
  VarsSender s(*svc.client, false);
  s.batch({{"a", "1"}});
  s.ticker.tick(2);
  s.batch({{"a", "2"}, {"b", "3"}});
  s.ticker.tick(4);
  EXPECT_EQ(svc.server.Requests().size(), 0u);
  s.ticker.tick();
  EXPECT_EQ(svc.sent(1), (std::vector<StringMap>{{{"a", "2"}, {"b", "3"}}}));
}

TEST(SendVarsTest, TheTenthChangingBatchIsTheLastToPostponeAndWarnsOncePerRun) {
  const struct {
    int perBatch;
    std::string want;
  } rows[] = {
      {1,
       "SendVarsToAPI hammered by map[h01:1 h02:2 h03:3 h04:4 h05:5 h06:6 h07:7 h08:8 h09:9 "
       "h10:10]"},
      {5, "SendVarsToAPI hammered by 50 vars"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.want);
    testing::LogCapture log;
    Service row;
    auto& server = row.server;
    VarsSender s(*row.client, false);
    auto batch = [&](int i) {
      StringMap m;
      for (int j = 0; j < r.perBatch; j++)
        m[fmt::format("h{:02}", i) + (r.perBatch == 1 ? "" : fmt::format("_{}", j))] =
            std::to_string(i);
      s.batch(m);
    };
    for (int i = 1; i <= 12; i++) {  // one a second
      batch(i);
      s.ticker.tick();
    }
    s.ticker.tick();
    EXPECT_EQ(server.Requests().size(), 0u);
    s.ticker.tick();  // the fifth after the tenth batch
    EXPECT_TRUE(Eventually([&] { return server.Requests().size() == 1; }));
    EXPECT_EQ(nlohmann::json::parse(server.Requests()[0].body).size(), 12u * r.perBatch);
    EXPECT_TRUE(Eventually([&] { return taskStatus() == "OK"; }));

    for (int i = 13; i <= 24; i++) batch(i);  // hammered again: no second warning in this run
    s.ticker.tick(5);
    EXPECT_TRUE(Eventually([&] { return server.Requests().size() == 2; }));
    s.stop();
    auto lines = log.Lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](auto& l) { return l.find("hammered") != std::string::npos; }),
              1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[INFO] " + kPid + r.want), lines.end());
  }
}

TEST(SendVarsTest, AFailedSendIsKeptAndRetried) {
  const struct {
    Reply reply;
    std::string warning;  // how the line begins
  } rows[] = {
      {Reply{.status = 500, .body = "{}"}, "error sending variables: HTTP Status Code: 500"},
      {Reply{.status = 202, .reason = "Accepted"}, "error sending variables: 202 202 Accepted"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.warning);
    testing::LogCapture log;
    Service row;
    auto& server = row.server;
    server.Respond(r.reply);
    SeedSpread(7);
    const std::int64_t b = drawSpread();  // the sender's first draw
    SeedSpread(7);

    VarsSender s(*row.client, false);
    auto warnings = [&, n = std::size_t{0}]() mutable {
      for (auto& l : log.Lines())
        if (l.rfind("[WARN] " + kPid + r.warning, 0) == 0) n++;
      return n;
    };
    s.batch({{"f", "1"}});
    s.ticker.tick(5);
    EXPECT_TRUE(Eventually([&] { return warnings() == 1; }));
    EXPECT_EQ(taskStatus(), "Error");

    // No new batch: the next attempt comes b + 300 ticks later.
    s.ticker.tick(static_cast<int>(b + 299));
    EXPECT_EQ(server.Requests().size(), 1u);
    s.ticker.tick();
    EXPECT_TRUE(Eventually([&] { return warnings() == 2; }));

    // A new batch brings the attempt forward to its fifth tick.
    server.Respond(Reply{.body = "{}"});
    s.batch({{"g", "2"}});
    s.ticker.tick(5);
    EXPECT_TRUE(Eventually([] { return taskStatus() == "OK"; }));
    auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(reqs[1].body), nlohmann::json::parse(R"({"f":"1"})"));
    EXPECT_EQ(nlohmann::json::parse(reqs[2].body), nlohmann::json::parse(R"({"f":"1","g":"2"})"));
  }
}

TEST(SendVarsTest, OnlyChangedValuesAreSentWithTheFlag) {
  Service svc;
  {
    VarsSender s(*svc.client, true);
    s.batch({{"oc.a", "1"}});
    s.ticker.tick(5);
    EXPECT_EQ(svc.sent(1).back(), (StringMap{{"oc.a", "1"}}));
    // Nothing changes: a value seen last, and an empty value never seen.
    s.batch({{"oc.a", "1"}, {"oc.c", ""}});
    s.ticker.tick(900);
    s.batch({{"oc.b", "2"}});
    s.ticker.tick(5);
    EXPECT_EQ(svc.sent(2).back(), (StringMap{{"oc.b", "2"}}));
    s.vars.close();
  }
  // The last values seen are kept across runs.
  VarsSender s(*svc.client, true);
  s.batch({{"oc.b", "2"}, {"oc.d", "4"}});
  s.ticker.tick(5);
  EXPECT_EQ(svc.sent(3).back(), (StringMap{{"oc.d", "4"}}));
}

TEST(SendVarsTest, StoppingTheTickerGivesUpPendingVariables) {
  Service svc;
  testing::LogCapture log;
  VarsSender s(*svc.client, false);
  s.batch({{"s1", "1"}, {"s2", "2"}, {"s3", "3"}});
  s.ticker.tick(2);
  s.stop();
  EXPECT_EQ(svc.server.Requests().size(), 0u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "[WARN] " + kPid + "exiting SendVarsToAPI with 3 unsent variables"}));
}

TEST(SendVarsTest, ClosingTheQueueEndsTheSenderOnceNothingIsPending) {
  Service svc;
  {
    VarsSender s(*svc.client, false);
    s.vars.close();
    s.ended();  // nothing pending: ends at once
  }
  VarsSender s(*svc.client, false);
  s.batch({{"q", "1"}});
  s.vars.close();
  s.ticker.tick(4);
  EXPECT_FALSE(s.done.try_recv().closed) << "pending: waits for the send";
  s.ticker.tick();
  s.ended();
  EXPECT_EQ(svc.sent(1), (std::vector<StringMap>{{{"q", "1"}}}));
  EXPECT_EQ(taskStatus(), "ExitedOK");
}

}  // namespace
}  // namespace zt::sendstuff
