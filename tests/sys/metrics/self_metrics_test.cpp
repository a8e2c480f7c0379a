/*
 * Checks the samples that two producers make about the agent itself. GetApiTraffic runs to its end
 * on the test's own thread, with ticks queued beforehand and made-up totals. GetMissedMultiticks
 * runs on a separate task beside a ticker driven by the test, and handing over each sample keeps
 * the two in step. Both are compared through points(), which turns a sample into sorted names and
 * short texts.
 */
#include "sys/metrics/self_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/runtime/task.h"
#include "testing/driventick/driven_ticker.h"

namespace zt::sys {
namespace {

using telemetry::Sample;
using ::testing::ElementsAre;
using ::testing::Pair;

// name -> "value type"
std::map<std::string, std::string> points(const Sample& s) {
  // The map sorts by name, which gives ElementsAre a fixed order to compare against.
  std::map<std::string, std::string> out;
  for (const auto& [name, p] : s.Points) {
    // The cast prints the type as its letter, so a value of 500 with type 'c' reads "500 c".
    out[name] = fmt::format("{} {}", p.Value, static_cast<char>(p.Type));
  }
  return out;
}

TEST(GetApiTraffic, ReportsTotalsAndGrowth) {
  // Running totals, one entry for each tick. Growth is the difference between neighbours: none at
  // the third tick, then 13 - 10 = 3 requests and 650 - 500 = 150 bytes at the fourth.
  const std::vector<apiclient::Stats> stats = {
      {.requests = 0, .bytes = 0, .perKey = {}},
      {.requests = 10, .bytes = 500, .perKey = {{"PutHostsAgents", 300}, {"Get-Config", 200}}},
      {.requests = 10, .bytes = 500, .perKey = {}},
      {.requests = 13, .bytes = 650, .perKey = {}},
  };
  std::size_t call = 0;
  Samples samples(8);
  runtime::Chan<runtime::Time> ticks(8);
  auto state = checkin::StartWithTimeout("GetApiTraffic.test", {});
  // Both channels have room for eight, so neither these sends nor the four samples block with
  // nobody receiving. Closing the channel lets GetApiTraffic return after the last tick.
  for (int i = 0; i < 4; ++i) ticks.send(runtime::Time(std::chrono::seconds(100 + i)));
  ticks.close();
  detail::GetApiTraffic(samples, 42, "zt-docdb-control", ticks, *state,
                        [&] { return stats.at(call++); });

  std::vector<Sample> got;
  while (auto s = samples.try_recv().value) got.push_back(std::move(*s));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].Host, 42u);
  EXPECT_EQ(got[0].Timestamp, 100u);
  EXPECT_EQ(got[3].Timestamp, 103u);
  EXPECT_THAT(points(got[0]),
              ElementsAre(Pair("agents.zt_docdb_control.api.total.bytes_sent", "0 d"),
                          Pair("agents.zt_docdb_control.api.total.req_count", "0 d")));
  // Keys are lowercased and '-' becomes '_' in metric names, so "Get-Config" turns into
  // get_config. The agents.all points carry the growth since the tick before, here 10 - 0 and 500
  // - 0.
  EXPECT_THAT(points(got[1]),
              ElementsAre(Pair("agents.all.api.total.bytes_sent", "500 c"),
                          Pair("agents.all.api.total.req_count", "10 c"),
                          Pair("agents.zt_docdb_control.api.get_config.bytes_sent", "200 d"),
                          Pair("agents.zt_docdb_control.api.puthostsagents.bytes_sent", "300 d"),
                          Pair("agents.zt_docdb_control.api.total.bytes_sent", "500 d"),
                          Pair("agents.zt_docdb_control.api.total.req_count", "10 d")));
  // Without growth the agents.all points are left out rather than sent as 0.
  EXPECT_EQ(points(got[2]).count("agents.all.api.total.req_count"), 0u);
  EXPECT_EQ(points(got[3])["agents.all.api.total.req_count"], "3 c");
  EXPECT_EQ(points(got[3])["agents.all.api.total.bytes_sent"], "150 c");
  EXPECT_THAT(checkin::Entries(),
              ::testing::Contains(::testing::Field(&apiclient::AgentTaskStatus::Status, "OK")));
  state->Exit();
}

TEST(GetMissedMultiticks, ReportsTheTotalEverySecondAndSubscribersWhenItChanges) {
  testing::DrivenTicker ticker;
  auto slow = ticker.t->Subscribe("SendEvents");
  std::ignore = slow->C();  // never read: every tick after the first is dropped
  // With no buffer, the producer waits until the test takes each sample, so old ones cannot pile
  // up.
  Samples samples(0);
  runtime::Chan<runtime::Unit> done;
  runtime::Go("missed", [&] {
    detail::GetMissedMultiticks(samples, 42, "zt-docdb-control", {ticker.t},
                                std::chrono::milliseconds(5));
    done.close();
  });

  Sample first = *samples.recv();
  EXPECT_EQ(first.Host, 42u);
  EXPECT_THAT(points(first), ElementsAre(Pair("agents.zt_docdb_control.dropped_ticks", "0 c")));

  ticker.tick(3);  // two dropped, which a sample may see one at a time
  // Passes over samples taken at 0 or 1 dropped ticks. The subscriber's point holds its total, so
  // it reads 2 even if the drops were seen one at a time.
  for (;;) {
    Sample s = *samples.recv();
    if (points(s)["agents.zt_docdb_control.dropped_ticks"] != "2 c") continue;
    EXPECT_THAT(points(s),
                ElementsAre(Pair("agents.zt_docdb_control.dropped_ticks", "2 c"),
                            Pair("agents.zt_docdb_control.sendevents.dropped_ticks", "2 g")));
    break;
  }
  // Unchanged totals: the subscriber is not repeated.
  EXPECT_THAT(points(*samples.recv()),
              ElementsAre(Pair("agents.zt_docdb_control.dropped_ticks", "2 c")));

  // A stopped ticker ends the producer without a last sample.
  slow->Unsubscribe();
  ticker.t->Stop();
  int after = 0;  // one sample may have been under way when the ticker stopped
  for (;;) {
    std::optional<Sample> s;
    std::optional<runtime::Unit> d;
    // Select returns the index of the case that was ready, so 1 means that done was closed.
    // Samples must be received as well: a producer still handing one over would otherwise never
    // get to close done.
    if (runtime::Select(runtime::Recv(samples, s), runtime::Recv(done, d)) == 1) break;
    ++after;
  }
  EXPECT_LE(after, 1);
}

}  // namespace
}  // namespace zt::sys
