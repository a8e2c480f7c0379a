/*
 * Exercises the choice among aggregator URIs: the sender tries them in list order and streams the
 * samples to the first one that works. Selection runs the sender on a task of its own, the tests
 * feed samples through its queue, and Finish ends the run by closing that queue and taking the
 * exit token. What happened is then read from the sink's observations, the task's check-in entry
 * and the captured log lines. With no working URI the process itself ends, so that case calls the
 * sender directly in a child process.
 */
#include "common/aggregator/send_to_aggregator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "checkin/state.h"
#include "platform/runtime/task.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/logcapture/log_capture.h"
#include "testing/peers/process.h"
#include "testing/poll/eventually.h"

namespace zt::common {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zt::testing::AggregatorSink;
using zt::testing::Eventually;

// Short values keep the tests quick; 15 retry intervals fit into one budget.
constexpr auto kBudget = std::chrono::milliseconds(150);
constexpr auto kRetry = std::chrono::milliseconds(10);

// Without an entry of that name the result is empty, so a poll for "ExitedOK" simply goes on.
std::string taskState() {
  for (const auto& e : checkin::Entries()) {
    if (e.Name == "aggregator.SendToAggregator") return e.Status;
  }
  return "";
}

// Runs the selection on its own task with the URIs; Finish closes the queue and waits for the token.
struct Selection {
  // The task copies the URIs but uses samples and exited through this, so a Selection must stay in
  // place until Finish has taken the token.
  explicit Selection(std::vector<std::string> uris, bool binary = true) {
    runtime::Go("aggregator", [this, uris, binary] {
      detail::SendToAggregator(uris, binary, "zt-docdb-control", samples, &exited, kBudget, kRetry);
    });
  }
  // The close comes first because it is what tells the sender to end; waiting for the token before
  // it would block.
  void Finish() {
    samples.close();
    EXPECT_EQ(exited.recv(), 1);
  }
  aggregator::Samples samples{4};
  aggregator::ExitQueue exited{1};
};

TEST(SendToAggregator, FallsBackWhenTheSocketIsAbsentAndSpendsTheBudgetOnce) {
  testing::LogCapture log;
  peers::TempDir dir;
  auto udp = AggregatorSink::ListenUdp();
  const std::string absent = dir.File("zt-aggregator/ipc.gob");
  const std::string alsoAbsent = dir.File("other.sock");
  const auto start = std::chrono::steady_clock::now();
  Selection sel({absent, alsoAbsent, udp->Address()}, false);
  sel.samples.send(telemetry::Sample{.Host = 42, .Timestamp = 1, .Points = {{"a", {"a", 1, 'g'}}}});
  // The one point sent is expected as two observations, which agrees with cntMetrics=2 in the last
  // log line.
  ASSERT_TRUE(Eventually([&] { return udp->Observations().size() == 2; }, std::chrono::seconds(3)))
      << ::testing::PrintToString(udp->Messages()) << ::testing::PrintToString(udp->Errors())
      << ::testing::PrintToString(log.Lines());
  EXPECT_GE(std::chrono::steady_clock::now() - start, kBudget);
  EXPECT_EQ(taskState(), "Started");
  sel.Finish();
  // The entry can reach its final word after the token has arrived, hence the poll.
  EXPECT_TRUE(Eventually([] { return taskState() == "ExitedOK"; }));

  EXPECT_THAT(log.LinesAtLeast(4),
              ElementsAre(HasSubstr("Ignoring aggregator URI " + absent +
                                    ": UnixClient.Write: cannot connect"),
                          HasSubstr("Ignoring aggregator URI " + alsoAbsent +
                                    ": UnixClient.Write: cannot connect"),
                          HasSubstr("Using aggregator URI " + udp->Address()),
                          HasSubstr("SendToAggregator(" + udp->Address() + ") (exiting): cntMetrics=2")));
}

TEST(SendToAggregator, UsesTheSocketWhenItAccepts) {
  testing::LogCapture log;
  peers::TempDir dir;
  auto sink = AggregatorSink::ListenUnix(dir.File("ipc.gob"));
  Selection sel({sink->Address(), "127.0.0.1:9"});
  sel.samples.send(telemetry::Sample{.Host = 42, .Timestamp = 1, .Points = {{"a", {"a", 1, 'g'}}}});
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 2; }));
  sel.Finish();
  // Exactly two lines also show that the second URI was neither tried nor reported as ignored.
  const std::vector<std::string> lines = log.LinesAtLeast(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], HasSubstr("[INFO] pid["));
  EXPECT_THAT(lines[0], HasSubstr("Using aggregator URI " + sink->Address()));
  EXPECT_THAT(lines[1], HasSubstr("sendGobsToAggregatorStream(" + sink->Address() + ") (exiting)"));
  EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("[INFO]")));  // the senders write plain lines
}

TEST(SendToAggregatorDeathTest, NoWorkingUriEndsTheProcess) {
  aggregator::Samples samples(1);
  EXPECT_EXIT(detail::SendToAggregator({}, true, "a", samples, nullptr, kBudget, kRetry),
              ::testing::ExitedWithCode(1), "\\[FATAL\\] pid\\[[0-9]+\\] No valid aggregator URIs");
  EXPECT_EXIT(detail::SendToAggregator({"/nonexistent/x.sock"}, true, "a", samples, nullptr,
                                       kBudget, kRetry),
              ::testing::ExitedWithCode(1),
              "Ignoring aggregator URI /nonexistent/x.sock: UnixClient.Write: cannot connect"
              "(.|\n)*No valid aggregator URIs");
}

}  // namespace
}  // namespace zt::common
