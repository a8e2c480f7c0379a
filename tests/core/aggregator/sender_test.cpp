#include "core/aggregator/sender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/runtime/task.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/logcapture/log_capture.h"
#include "testing/peers/process.h"
#include "testing/poll/eventually.h"

namespace zt::aggregator {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using telemetry::Sample;
using zt::testing::AggregatorSink;
using zt::testing::Eventually;
using zt::testing::ReceivedObservation;

constexpr char kAgent[] = "zt-docdb-control";
constexpr char kSelfMetric[] = "agents.zt_docdb_control.metrics_sent.count";

Sample sample(std::uint64_t host, ts::Ts at, int points, std::size_t nameLen = 8) {
  Sample s{.Host = host, .Timestamp = at, .Points = {}};
  for (int i = 0; i < points; ++i) {
    std::string name = "m" + std::to_string(i);
    name.resize(std::max(name.size(), nameLen), 'x');
    s.Put(name, i, 'g');
  }
  return s;
}

// Runs a sender on its own task; Wait returns once it has put its token.
class SenderRun {
 public:
  using Body = std::function<void(Samples&, ExitQueue*)>;
  explicit SenderRun(Body body, std::size_t capacity = 16) : samples_(capacity) {
    runtime::Go("sender", [this, body] { body(samples_, &exited_); });
  }
  ~SenderRun() {
    if (!finished_) Finish();
  }
  Samples& In() { return samples_; }
  // Closes the queue and waits for the sender's token.
  void Finish() {
    finished_ = true;
    samples_.close();
    EXPECT_EQ(exited_.recv(), 1);
  }

 private:
  bool finished_ = false;
  Samples samples_;
  ExitQueue exited_{1};
};

std::vector<std::string> exitingLines(std::vector<std::string> lines) {
  std::vector<std::string> out;
  for (auto& l : lines) {
    if (l.find("(exiting)") != std::string::npos) out.push_back(std::move(l));
  }
  return out;
}

TEST(StreamSender, SendsFramesWithTheSelfMetric) {
  testing::LogCapture log;
  peers::TempDir dir;
  auto sink = AggregatorSink::ListenUnix(dir.File("ipc.gob"));
  SenderRun run([&](Samples& s, ExitQueue* e) {
    SendGobsToAggregator(s, e, sink->Address(), kAgent, log::Writer());
  });
  run.In().send(sample(42, 1700000000, 3));
  run.In().send(Sample{.Host = 42, .Timestamp = 1700000001, .Points = {}});  // sends nothing
  run.In().send(sample(42, 1700000002, 700, 12));  // more than one 7735-byte frame
  run.Finish();

  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 4 + 701; }));
  EXPECT_THAT(sink->Errors(), ElementsAre());
  std::vector<ReceivedObservation> obs = sink->Observations();
  EXPECT_EQ(obs[0], (ReceivedObservation{42, 1700000000, "agents.zt_docdb_control.metrics_sent.count", 3, 'c'}));
  EXPECT_EQ(obs[1], (ReceivedObservation{42, 1700000000, "m0xxxxxx", 0, 'g'}));
  EXPECT_EQ(obs[3], (ReceivedObservation{42, 1700000000, "m2xxxxxx", 2, 'g'}));
  const std::vector<std::string> frames = sink->Messages();
  ASSERT_GE(frames.size(), 3u);
  std::size_t bytes = 0;
  for (const std::string& f : frames) {
    EXPECT_LE(f.size(), 7735u);
    bytes += f.size();
  }
  EXPECT_THAT(exitingLines(log.LinesAtLeast(1)),
              ElementsAre(fmt::format("sendGobsToAggregatorStream({}) (exiting): cntMetrics=705  "
                                      "cntBytes={}  cntWrites={}  cntWriteErrors=0 (last error: "
                                      "<nil>)",
                                      sink->Address(), bytes, frames.size())));
}

TEST(StreamSender, CountsErrorsWhileTheAggregatorIsAwayAndReconnects) {
  testing::LogCapture log;
  peers::TempDir dir;
  const std::string path = dir.File("ipc.gob");
  auto sink = AggregatorSink::ListenUnix(path);
  SenderRun run(
      [&](Samples& s, ExitQueue* e) { SendGobsToAggregator(s, e, path, kAgent, log::Writer()); },
      0);
  run.In().send(sample(1, 10, 1));
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 2; }));
  sink.reset();  // the aggregator goes away
  for (int i = 0; i < 3; ++i) run.In().send(sample(2, 11, 1));
  run.In().send(Sample{});  // handed over once the sender is done with the last one
  sink = AggregatorSink::ListenUnix(path);  // and comes back
  run.In().send(sample(3, 12, 1));
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 2; }));
  EXPECT_EQ(sink->Observations()[0].host, 3u);
  run.Finish();
  const std::vector<std::string> lines = exitingLines(log.LinesAtLeast(1));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("cntMetrics=10"));
  EXPECT_THAT(lines[0], HasSubstr("cntWrites=5"));
  EXPECT_THAT(lines[0], HasSubstr("cntWriteErrors=3 (last error: UnixClient.Write: cannot connect)"));
}

TEST(StreamSender, DropsTheRestOfASampleThatDoesNotFit) {
  testing::LogCapture log;
  peers::TempDir dir;
  auto sink = AggregatorSink::ListenUnix(dir.File("ipc.gob"));
  SenderRun run([&](Samples& s, ExitQueue* e) {
    SendGobsToAggregator(s, e, sink->Address(), "", log::Writer());  // no self-metric
  });
  Sample s = sample(5, 20, 2);
  s.Put(std::string(300, 'a'), 1, 'c');  // sorts first: nothing of this sample is sent
  run.In().send(std::move(s));
  run.In().send(sample(6, 21, 1));
  run.Finish();
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 1; }));
  EXPECT_EQ(sink->Observations()[0].host, 6u);
  EXPECT_THAT(exitingLines(log.LinesAtLeast(1)),
              ElementsAre(HasSubstr("cntMetrics=1  cntBytes=34  cntWrites=1  cntWriteErrors=0 "
                                    "(last error: encodeObservationsBinbuf returned 0)")));
}

TEST(StreamSender, LogsASummaryEveryPeriodAndStartsAfresh) {
  testing::LogCapture log;
  peers::TempDir dir;
  auto sink = AggregatorSink::ListenUnix(dir.File("ipc.gob"));
  SenderRun run([&](Samples& s, ExitQueue* e) {
    detail::SendGobsToAggregator(s, e, sink->Address(), kAgent, log::Writer(),
                                 {.summaryEvery = std::chrono::milliseconds(20)});
  });
  run.In().send(sample(7, 30, 2));
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 3; }));
  std::vector<std::string> lines;
  std::ignore = log.Lines();  // summaries up to the write may show nothing yet
  ASSERT_TRUE(Eventually([&] {
    for (std::string& l : log.Lines()) lines.push_back(std::move(l));
    return lines.size() >= 2;
  }));
  run.Finish();
  // The first summary after the write counts it, unless one came between the write and the read
  // above; the next one starts afresh.
  const std::string counted =
      fmt::format("sendGobsToAggregatorStream({}): cntMetrics=3  ", sink->Address());
  const std::string afresh =
      "): cntMetrics=0  cntBytes=0  cntWrites=0  cntWriteErrors=0 (last error: <nil>)";
  if (lines[0].find(counted) == std::string::npos) EXPECT_THAT(lines[0], HasSubstr(afresh));
  EXPECT_THAT(lines[1], HasSubstr(afresh));
}

TEST(TextSender, CutsDatagramsAfterTheLineReaching508Bytes) {
  testing::LogCapture log;
  auto sink = AggregatorSink::ListenUdp();
  SenderRun run([&](Samples& s, ExitQueue* e) {
    SendToAggregator(s, e, sink->Address(), kAgent, log::Writer());
  });
  run.In().send(sample(42, 99, 40, 30));  // lines of 38 to 51 bytes
  run.In().send(Sample{.Host = 42, .Timestamp = 99, .Points = {}});
  run.In().send(sample(42, 100, 1));
  run.Finish();
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 43; }));
  EXPECT_THAT(sink->Errors(), ElementsAre());
  const std::vector<std::string> dgrams = sink->Messages();
  ASSERT_GE(dgrams.size(), 3u);
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < dgrams.size(); ++i) {
    const std::string& d = dgrams[i];
    bytes += d.size();
    // Cut only after the line that brought it to 508 bytes: such a datagram has no final line
    // feed; a sample's last one ends with one unless its last line reached 508.
    const std::size_t lastLine = d.rfind('\n', d.size() - 2) + 1;
    EXPECT_LT(lastLine, 508u);
    if (i + 2 < dgrams.size()) {  // not the end of the first sample, nor the second sample
      EXPECT_GE(d.size(), 508u);
      EXPECT_NE(d.back(), '\n');
    }
    if (d.back() != '\n') EXPECT_GE(d.size(), 508u);
  }
  EXPECT_EQ(dgrams.back(), "42 agents.zt_docdb_control.metrics_sent.count 1 c\n42 m0xxxxxx 0 g\n");
  EXPECT_EQ(sink->Observations()[0].name, kSelfMetric);
  EXPECT_EQ(sink->Observations()[0].value, 40);
  EXPECT_EQ(sink->Observations()[0].host, 42u);
  EXPECT_THAT(exitingLines(log.LinesAtLeast(1)),
              ElementsAre(fmt::format("SendToAggregator({}) (exiting): cntMetrics=43  cntBytes={}  "
                                      "cntWrites={}  cntWriteErrors=0 (last error: <nil>)",
                                      sink->Address(), bytes, dgrams.size())));
}

TEST(SenderDeathTest, FailuresThatEndTheProcess) {
  peers::TempDir dir;
  Samples samples(1);
  ExitQueue exited(1);
  EXPECT_THAT([&] { SendToAggregator(samples, &exited, dir.File("s"), kAgent, nullptr); },
              ::testing::ThrowsMessage<RuntimeFailure>("plain over unix socket not yet supported"));
  EXPECT_EQ(exited.recv(), 1);  // the token is put on that way out too
  EXPECT_THAT([&] { SendGobsToAggregator(samples, nullptr, "127.0.0.1", kAgent, nullptr); },
              ::testing::ThrowsMessage<RuntimeFailure>("unable to create client"));
  EXPECT_EXIT(SendGobsToAggregator(samples, nullptr, "127.0.0.1", kAgent, log::Writer()),
              ::testing::ExitedWithCode(1),
              "unable to create client for 127.0.0.1 : address 127.0.0.1: missing port in address");
}

// The packet sender with a clock and steps of the test's own.
class PacketSenderTest : public ::testing::Test {
 protected:
  static constexpr ts::Ts kSecond = 1'800'000'000;

  // Sets the clock once the sender is done with what it was given: an empty sample (which sends
  // nothing) is handed over only when the sender is back waiting.
  void SetClock(int ms) {
    run_.In().send(Sample{});
    nanos_ = (std::int64_t{kSecond} * 1000 + ms) * 1'000'000;
  }
  void Step(int ms) {
    SetClock(ms);
    steps_.send(runtime::Time{});
  }
  // The hosts of the samples received, in arrival order, once there are n of them.
  std::vector<std::uint64_t> HostsOnceThereAre(std::size_t n) {
    EXPECT_TRUE(Eventually([&] { return sink_->Messages().size() >= n; }));
    std::vector<std::uint64_t> hosts;
    for (const auto& o : sink_->Observations()) {
      if (o.name == kSelfMetric) hosts.push_back(o.host);
    }
    return hosts;
  }

  std::unique_ptr<AggregatorSink> sink_ = AggregatorSink::ListenUdp();
  // The barrier samples of SetClock, stamped 0, are always of a past second.
  std::atomic<std::int64_t> nanos_{std::int64_t{kSecond} * 1'000'000'000};
  runtime::Chan<runtime::Time> steps_{0};
  SenderRun run_{[this](Samples& s, ExitQueue* e) {
                   detail::Timing t{.summaryEvery = std::chrono::hours(1),
                                    .now = [this] {
                                      return runtime::Time(std::chrono::duration_cast<
                                                           std::chrono::system_clock::duration>(
                                          std::chrono::nanoseconds(nanos_.load())));
                                    },
                                    .steps = &steps_};
                   detail::SendGobsToAggregator(s, e, sink_->Address(), kAgent, nullptr, t);
                 },
                 0};
};

TEST_F(PacketSenderTest, SpreadsTheCurrentSecondOverSteps) {
  SetClock(5);
  run_.In().send(sample(1, kSecond, 2));
  run_.In().send(sample(2, kSecond, 2));
  Step(20);  // before the 29 ms mark: nothing
  Step(40);  // the oldest
  EXPECT_THAT(HostsOnceThereAre(1), ElementsAre(1));
  run_.In().send(sample(3, kSecond - 1, 2));  // of the previous second: at once
  EXPECT_THAT(HostsOnceThereAre(2), ElementsAre(1, 3));
  Step(70);
  EXPECT_THAT(HostsOnceThereAre(3), ElementsAre(1, 3, 2));

  // A sample arriving after 725 ms first flushes the pending ones.
  SetClock(100);
  run_.In().send(sample(4, kSecond, 1));
  run_.In().send(sample(5, kSecond, 1));
  SetClock(800);
  run_.In().send(sample(6, kSecond, 1));
  EXPECT_THAT(HostsOnceThereAre(6), ElementsAre(1, 3, 2, 4, 5, 6));

  // A step after 725 ms sends everything pending.
  SetClock(100);
  run_.In().send(sample(7, kSecond, 1));
  run_.In().send(sample(8, kSecond, 1));
  Step(730);
  EXPECT_THAT(HostsOnceThereAre(8), ElementsAre(1, 3, 2, 4, 5, 6, 7, 8));

  // Closing the queue sends what is pending before the sender exits.
  SetClock(100);
  run_.In().send(sample(9, kSecond, 1));
  run_.Finish();
  EXPECT_THAT(HostsOnceThereAre(9), ElementsAre(1, 3, 2, 4, 5, 6, 7, 8, 9));
  for (const std::string& d : sink_->Messages()) EXPECT_LE(d.size(), 508u);
}

TEST_F(PacketSenderTest, PacingBoundaries) {
  SetClock(100);
  run_.In().send(sample(1, kSecond, 1));
  run_.In().send(sample(2, kSecond, 1));
  run_.In().send(sample(3, kSecond + 1, 1));  // stamped ahead: waits like the current second
  Step(29);   // not after the 29 ms mark
  Step(725);  // not after 725 ms: the oldest only
  EXPECT_THAT(HostsOnceThereAre(1), ElementsAre(1));
  SetClock(724);
  run_.In().send(sample(4, kSecond, 1));  // before 725 ms: waits
  Step(726);                              // after 725 ms: everything waiting
  EXPECT_THAT(HostsOnceThereAre(4), ElementsAre(1, 2, 3, 4));
  SetClock(100);
  run_.In().send(sample(5, kSecond, 1));
  SetClock(725);
  run_.In().send(sample(6, kSecond, 1));  // at 725 ms: flushes, then goes
  EXPECT_THAT(HostsOnceThereAre(6), ElementsAre(1, 2, 3, 4, 5, 6));
  Step(30);  // nothing left to send
  run_.Finish();
  EXPECT_EQ(sink_->Messages().size(), 6u);
}

TEST(PacketSender, FramesOfOneSampleStayWithin508Bytes) {
  auto sink = AggregatorSink::ListenUdp();
  SenderRun run([&](Samples& s, ExitQueue* e) {
    SendGobsToAggregator(s, e, sink->Address(), kAgent, nullptr);
  });
  run.In().send(sample(3, 1, 30, 40));  // the previous second: sent at once
  run.Finish();
  ASSERT_TRUE(Eventually([&] { return sink->Observations().size() == 31; }));
  const std::vector<std::string> dgrams = sink->Messages();
  ASSERT_EQ(dgrams.size(), 4u);  // 9 + 9 + 9 + 4 records
  for (const std::string& d : dgrams) EXPECT_LE(d.size(), 508u);
}

}  // namespace
}  // namespace zt::aggregator
