#include "core/polytick/polytick.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/driventick/driven_ticker.h"

namespace zt::polytick {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

using testing::DrivenTicker;

Time at(int second) { return Time(std::chrono::seconds(second)); }

bool isClosed(runtime::Chan<Time>& ch) { return ch.try_recv().closed; }

TEST(PolytickTest, AlignmentDelayTable) {
  const struct {
    runtime::Duration now, interval, offset, want;
  } rows[] = {
      {12h + 300ms, 1s, 1s, 700ms},  // created at 12:00:00.300: first tick at 12:00:01
      {12h, 1s, 1s, 1s},             // exactly on a whole second: a full second
      {12h + 999ms, 1s, 1s, 1ms},
      {12h + 300ms, 1s, 0s, 700ms},
      {12h, 1s, 0s, 0s},
      {12h + 300ms, 1s, 500ms, 200ms},
      {12h + 700ms, 1s, 500ms, 800ms},
  };
  for (auto& r : rows)
    EXPECT_EQ(AlignmentDelay(r.now, r.interval, r.offset), r.want)
        << r.now.count() << " " << r.offset.count();
}

TEST(PolytickTest, AlignedTickerTicksRightAfterTheBoundaryThenEveryInterval) {
  // Periods long enough that a loaded sanitizer build delivers well within half of one.
  auto t = New(200ms, 0ms);
  auto s = t->Subscribe("a");
  auto& ch = s->C();
  auto first = ch.recv();
  auto second = ch.recv();
  ASSERT_TRUE(first && second);
  EXPECT_LT(first->time_since_epoch() % 200ms, 100ms) << "first tick right after a boundary";
  EXPECT_LT(second->time_since_epoch() % 200ms, 100ms) << "and the next one after the next";
  // Either may come late by as much as the checks above allow.
  EXPECT_GE(*second - *first, 100ms);
  s->Unsubscribe();
  t->Stop();
}

TEST(PolytickTest, FirstTickComesRightAfterTheAlignmentSleep) {
  // Start well before a boundary, so that the subscription is in place for the first tick.
  auto created = system_clock::now();
  auto sleep = AlignmentDelay(
      std::chrono::duration_cast<runtime::Duration>(created.time_since_epoch()), 600ms, 0ms);
  if (sleep < 300ms) {
    std::this_thread::sleep_for(sleep + 10ms);
    created = system_clock::now();
    sleep = AlignmentDelay(
        std::chrono::duration_cast<runtime::Duration>(created.time_since_epoch()), 600ms, 0ms);
  }
  auto t = New(600ms, 0ms);
  auto s = t->Subscribe("a");
  auto first = s->C().recv();
  ASSERT_TRUE(first);
  // Without the immediate tick the first one would come a whole interval later; the margin is
  // room for a loaded machine.
  EXPECT_LT(*first - created, sleep + 400ms);
  s->Unsubscribe();
  t->Stop();
}

TEST(PolytickTest, NegativeOffsetStartsWithoutAnImmediateTick) {
  auto start = std::chrono::steady_clock::now();
  auto t = New(30ms, -1ns);
  auto s = t->Subscribe("a");
  ASSERT_TRUE(s->C().recv());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  s->Unsubscribe();
  t->Stop();
}

TEST(PolytickTest, StopDuringAlignmentNeverTicks) {
  const auto now = system_clock::now().time_since_epoch();
  const auto offset = (now + 150ms) % 300ms;  // about 150 ms of alignment sleep
  auto t = New(300ms, std::chrono::duration_cast<runtime::Duration>(offset));
  auto s = t->Subscribe("a");
  auto& ch = s->C();
  t->Stop();
  EXPECT_EQ(ch.recv(), std::nullopt) << "closed when the sleep ends, without a tick";
  s->Unsubscribe();
  EXPECT_TRUE(t->FinishCh().try_recv().closed);
}

TEST(PolytickTest, UnreadTicksAreReplacedAndCounted) {
  DrivenTicker d;
  auto idle = d.t->Subscribe("idle");  // never calls C
  auto slow = d.t->Subscribe("slow");
  auto& ch = slow->C();
  d.tick(5);
  auto dropped = d.t->DroppedDetails();
  EXPECT_EQ(dropped["slow"], 4);
  EXPECT_EQ(dropped["idle"], 0) << "a subscriber that never called C gets nothing";
  EXPECT_EQ(dropped["ticker"], 4);
  EXPECT_EQ(d.t->Dropped(), 4);
  EXPECT_EQ(ch.recv(), at(5)) << "only the latest tick is kept";
  EXPECT_EQ(idle->C().try_recv().value, std::nullopt);
  idle->Unsubscribe();
  slow->Unsubscribe();
}

TEST(PolytickTest, SetPeriodTable) {
  const struct {
    std::int64_t period, elapsed;
    std::vector<int> want;  // ticks delivered among the next 9
  } rows[] = {
      {1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {3, 0, {3, 6, 9}},
      {3, 1, {2, 5, 8}},
      {3, 2, {1, 4, 7}},
      {3, 3, {1, 4, 7}},  // elapsed outside 0..period-1: the next tick
      {3, -1, {1, 4, 7}},
      {0, 0, {}},  // paused
      {-5, 0, {}},
      {60, 0, {}},  // the 60th tick is further away
  };
  for (auto& r : rows) {
    DrivenTicker d;
    auto s = d.t->Subscribe("s");
    auto& ch = s->C();
    s->SetPeriod(r.period, r.elapsed);
    std::vector<int> got;
    for (int i = 1; i <= 9; i++) {
      d.tick();
      if (ch.try_recv().value) got.push_back(i);
    }
    EXPECT_EQ(got, r.want) << "SetPeriod(" << r.period << ", " << r.elapsed << ")";
    s->Unsubscribe();
  }
}

TEST(PolytickTest, SetPeriodResumesAfterPauseAndTakesBackAnUnreadTick) {
  DrivenTicker d;
  auto s = d.t->Subscribe("s");
  auto& ch = s->C();
  s->SetPeriod(0, 0);
  d.tick(3);
  EXPECT_EQ(ch.len(), 0u);
  s->SetPeriod(60, 0);
  d.tick(59);
  EXPECT_EQ(ch.len(), 0u);
  d.tick();
  EXPECT_EQ(ch.len(), 1u) << "SetPeriod(60, 0) delivers on the 60th tick";

  // The unread tick of the old rhythm is taken back, not dropped, and counts as one tick passed.
  s->SetPeriod(3, 0);
  EXPECT_EQ(ch.len(), 0u);
  d.tick();
  EXPECT_EQ(ch.len(), 0u);
  d.tick();
  EXPECT_EQ(ch.try_recv().value, at(d.count()));
  EXPECT_EQ(d.t->Dropped(), 0);
  s->Unsubscribe();
}

TEST(PolytickTest, SubscribingANameAgainReplacesTheFirst) {
  DrivenTicker d;
  auto first = d.t->Subscribe("a");
  auto& ch1 = first->C();
  d.tick(3);  // two dropped
  auto second = d.t->Subscribe("a");
  EXPECT_EQ(ch1.recv(), at(3));
  EXPECT_EQ(ch1.recv(), std::nullopt) << "the first reader sees end-of-stream";
  EXPECT_EQ(d.t->DroppedDetails()["a"], 2) << "dropped count carried over";
  first->Unsubscribe();
  EXPECT_TRUE(d.t->IsSubscribed("a")) << "the first holder leaves the new registration alone";
  auto& ch2 = second->C();
  d.tick();
  EXPECT_EQ(ch2.recv(), at(4));
  second->Unsubscribe();
  EXPECT_FALSE(d.t->IsSubscribed("a"));
}

TEST(PolytickTest, ReplacingAClosedSubscriptionAlsoProtectsTheNewOne) {
  auto t = New(1h, -1ns);
  auto dry = t->DrySubscribe("a");  // queue closed from the start
  auto fresh = t->Subscribe("a");
  dry->Unsubscribe();
  EXPECT_TRUE(t->IsSubscribed("a"));
  t->Stop();
  EXPECT_FALSE(t->FinishCh().try_recv().closed) << "the new registration still holds finish back";
  fresh->Unsubscribe();
  EXPECT_TRUE(t->FinishCh().try_recv().closed);
}

TEST(PolytickTest, DrySubscriberHoldsFinishBack) {
  DrivenTicker d;
  auto dry = d.t->DrySubscribe("dry");
  EXPECT_TRUE(isClosed(dry->C()));
  d.tick();
  EXPECT_EQ(d.t->DroppedDetails().count("dry"), 1u);
  d.t->Stop();
  EXPECT_FALSE(d.t->FinishCh().try_recv().closed);
  dry->Unsubscribe();
  // "~sync" is still subscribed until the fixture ends.
  EXPECT_FALSE(d.t->FinishCh().try_recv().closed);
}

TEST(PolytickTest, StopClosesQueuesAndFinishWaitsForTheLastSubscriber) {
  auto idle = New(1h, -1ns);
  idle->Stop();
  EXPECT_TRUE(idle->FinishCh().try_recv().closed) << "no subscribers: finished at once";
  idle->Stop();
  EXPECT_TRUE(idle->Stopped());

  auto t = New(1h, -1ns);
  auto a = t->Subscribe("a");
  auto b = t->Subscribe("b");
  auto& cha = a->C();
  t->Stop();
  EXPECT_EQ(cha.recv(), std::nullopt) << "the tick loop closes subscriber queues on its way out";
  auto late = t->Subscribe("late");
  EXPECT_EQ(late->C().recv(), std::nullopt) << "a subscription after Stop is closed";
  a->Unsubscribe();
  b->Unsubscribe();
  EXPECT_FALSE(t->FinishCh().try_recv().closed) << "the late subscriber still holds finish back";
  late->Unsubscribe();
  EXPECT_EQ(t->FinishCh().recv(), std::nullopt);
}

TEST(PolytickTest, LostTickRuleClosesTheQueueOnceTheHistoryIsFull) {
  DrivenTicker d;
  auto s = d.t->Subscribe("s");
  auto& ch = s->C();
  s->NukeOnDroppedRate(60);
  // Read after every second tick: half the outcomes are lost ticks, 50% < 60%, but the rule waits
  // for a full history, which the 32nd tick completes.
  for (int i = 1; i <= 31; i++) {
    d.tick();
    if (i % 2 == 0) ch.try_recv();
  }
  EXPECT_FALSE(s->NukedByDroppedRate());
  d.tick();
  EXPECT_TRUE(s->NukedByDroppedRate());
  EXPECT_EQ(ch.recv(), std::nullopt) << "the 32nd tick is not sent; the queue is closed";
  EXPECT_EQ(d.t->DroppedDetails()["s"], 16);
  s->Unsubscribe();
}

TEST(PolytickTest, StringTable) {
  DrivenTicker d;
  auto b = d.t->Subscribe("b");
  b->C();
  auto a = d.t->DrySubscribe("a");
  d.tick(4);  // b drops 3
  EXPECT_EQ(
      d.t->String(),
      "polytick.ticker{subscribers:{a(chClosed:true),b(chClosed:false),~sync(chClosed:false)}, "
      "stopChClosed:false, finishChClosed:false, dropped:3}");
  a->Unsubscribe();
  b->Unsubscribe();
}

}  // namespace
}  // namespace zt::polytick
