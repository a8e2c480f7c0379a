#include "eventreporter/eventreporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "apiclient/client.h"
#include "platform/runtime/task.h"
#include "testing/logcapture/log_capture.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace zt::eventreporter {
namespace {

using namespace std::chrono_literals;
using apiclient::Event;
using runtime::Chan;
using runtime::Time;
using runtime::Unit;
using service::Reply;

const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";

Event event(const std::string& uuid, const std::string& type) {
  return Event{.Start = 1000, .UUID = uuid, .Host = 7, .Type = type, .Level = "info"};
}

std::string uuidOf(const service::Request& r) {
  return nlohmann::json::parse(r.body)["uuid"].get<std::string>();
}

class EventReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    apiclient::BaseURI = server_.Url() + "/api";
    auto client = apiclient::NewClient("tok", 5s);
    client_ = [client](Event& e) { return client->Events.Create(e); };
  }

  // The uuids of the events the service got, in order.
  std::vector<std::string> created() {
    std::vector<std::string> out;
    for (auto& r : server_.Requests()) {
      EXPECT_EQ(r.method + " " + r.path, "POST /api/v2/events");
      out.push_back(uuidOf(r));
    }
    return out;
  }

  service::Server server_;
  EventClient client_;
};

// ReportEvents on a task of its own. Events and ticks are handed over (queues of capacity 0), so
// the reporter has dealt with one before it takes the next.
class Reporter {
 public:
  Reporter(EventClient client, std::chrono::seconds minInterval) {
    runtime::Go("ReportEvents", [this, client, minInterval] {
      ReportEvents(client, events, ticks, minInterval, &done);
    });
  }
  ~Reporter() { finish(); }

  void send(Event e) { events.send(std::move(e)); }
  // A tick at the given second of the test's clock.
  void tick(int second) { ticks.send(Time(std::chrono::seconds(1'700'000'000 + second))); }
  // Closes the tick queue and waits until the reporter has closed its completion queue.
  void finish() {
    if (finished_) return;
    finished_ = true;
    ticks.close();
    EXPECT_EQ(done.recv(), std::nullopt);
  }

  Chan<Event> events{0};
  Chan<Time> ticks{0};
  Chan<Unit> done{0};

 private:
  bool finished_ = false;
};

TEST_F(EventReporterTest, EventsAreCreatedOnceInQueueOrder) {
  testing::LogCapture log;
  server_.Handle([](const service::Request& r) {
    return uuidOf(r) == "u2" ? Reply{.status = 500, .body = "{}"} : Reply{.body = "{}"};
  });
  Reporter rep(client_, 3600s);
  rep.send(event("u1", "Host Registration"));
  rep.send(event("u2", "Host Registration"));
  rep.send(event("u3", "Cluster Status"));
  rep.tick(1);
  rep.tick(2);
  rep.finish();
  EXPECT_EQ(created(), (std::vector<std::string>{"u1", "u2", "u3"}))
      << "the failed u2 is not resent";
  auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[INFO] " + kPid + "created event u1/1000 (Host Registration)");
  EXPECT_EQ(
      lines[1].rfind("[WARN] " + kPid + "error sending event to API: HTTP Status Code: 500", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2], "[INFO] " + kPid + "created event u3/1000 (Cluster Status)");
}

TEST_F(EventReporterTest, AClosedEventQueueLeavesTheReporterRunning) {
  Reporter rep(client_, 3600s);
  rep.send(event("u1", "Host Registration"));
  rep.events.close();
  rep.tick(1);  // taken: the reporter still reads ticks
  rep.tick(2);
  EXPECT_FALSE(rep.done.try_recv().closed);
  rep.finish();
  EXPECT_EQ(created(), (std::vector<std::string>{"u1"}));
}

TEST_F(EventReporterTest, ThrottledTypeSendsAtMostOneEventPerInterval) {
  AddThrottledType("Throttled Test");
  Reporter rep(client_, 10s);
  rep.send(event("t1", "Throttled Test"));
  rep.tick(1);  // the first one of the type is due at once
  rep.send(event("t2", "Throttled Test"));
  rep.send(event("direct", "Host Registration"));  // other types are not held back
  rep.tick(2);                                     // t2 is not due: dropped
  rep.send(event("t3", "Throttled Test"));
  rep.tick(11);  // exactly the interval since t1: dropped
  rep.send(event("t4", "Throttled Test"));
  rep.tick(12);  // more than the interval: sent
  rep.send(event("t5", "Throttled Test"));
  rep.send(event("t6", "Throttled Test"));  // replaces t5
  rep.finish();                             // the pending one goes out regardless of the interval
  EXPECT_EQ(created(), (std::vector<std::string>{"t1", "direct", "t4", "t6"}));
}

TEST_F(EventReporterTest, DurableTypesGoThroughTheDurableSender) {
  AddDurableType("Durable Test");
  AddThrottledType("Durable Throttled");
  AddDurableType("Durable Throttled");
  Reporter rep(client_, 3600s);
  rep.send(event("d1", "Durable Test"));
  rep.send(event("dt1", "Durable Throttled"));
  rep.tick(1);
  rep.finish();  // returns once the durable sender has finished
  EXPECT_EQ(created(), (std::vector<std::string>{"d1", "dt1"}));
}

TEST_F(EventReporterTest, DurableSenderRetriesTheLatestFailedEventOfEachType) {
  std::mutex mu;
  bool failing = true;                // guarded by mu
  std::vector<std::string> accepted;  // guarded by mu
  server_.Handle([&](const service::Request& r) {
    std::lock_guard lk(mu);
    if (failing) return Reply{.status = 503, .body = "{}"};
    accepted.push_back(uuidOf(r));
    return Reply{.body = "{}"};
  });
  auto acceptedCount = [&] {
    std::lock_guard lk(mu);
    return accepted.size();
  };

  Chan<Event> durable(0);
  Chan<Unit> done(0);
  runtime::Go("EventsDurable", [&] { scheduleEventDurable(client_, durable, 5ms, done); });
  durable.send(event("a1", "A"));
  durable.send(event("a2", "A"));  // replaces a1
  durable.send(event("b1", "B"));
  EXPECT_TRUE(testing::Eventually([&] { return server_.Requests().size() >= 5; })) << "retried";
  {
    std::lock_guard lk(mu);
    failing = false;
  }
  EXPECT_TRUE(testing::Eventually([&] { return acceptedCount() == 2; }));
  // Once both succeeded they are not sent again. A fresh event that fails is retried until the
  // sender ends, and then dropped.
  const std::size_t before = server_.Requests().size();
  {
    std::lock_guard lk(mu);
    failing = true;
  }
  durable.send(event("c1", "C"));
  durable.close();
  EXPECT_EQ(done.recv(), std::nullopt);
  std::lock_guard lk(mu);
  EXPECT_EQ(std::set<std::string>(accepted.begin(), accepted.end()),
            (std::set<std::string>{"a2", "b1"}));
  EXPECT_EQ(accepted.size(), 2u);
  auto reqs = server_.Requests();
  for (std::size_t i = before; i < reqs.size(); i++) EXPECT_EQ(uuidOf(reqs[i]), "c1") << i;
}

TEST(EventReporterDeathTest, DurableEventWithoutDurableSenderIsAProgrammingError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the type sets are empty
  auto lateType = [] {
    Chan<Event> events(0);
    Chan<Time> ticks(0);
    runtime::Go("ReportEvents", [&] {
      ReportEvents([](Event&) { return apiclient::ApiResult{}; }, events, ticks, 3600s, nullptr);
    });
    ticks.send(Time());  // the reporter has started without durable types
    AddDurableType("Late");
    events.send(event("l1", "Late"));
    Chan<Unit>(0).recv();  // the reporter ends the process
  };
  EXPECT_DEATH(lateType(), "Event registered after ReportEvents");
}

}  // namespace
}  // namespace zt::eventreporter
