#include "platform/runtime/timer.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace zt::runtime {
namespace {

using namespace std::chrono_literals;

// True when something arrives on ch within `wait`.
bool arrives(Chan<Time>& ch, Duration wait) {
  Timer limit(wait);
  std::optional<Time> t, l;
  return Select(Recv(ch, t), Recv(limit.C(), l)) == 0;
}

TEST(TimerTest, FiresOnceWithTheWallClockTime) {
  auto before = std::chrono::system_clock::now();
  auto start = std::chrono::steady_clock::now();
  Timer t(5ms);
  std::optional<Time> fired = t.C().recv();
  ASSERT_TRUE(fired.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5ms);
  EXPECT_GE(*fired, before);
  EXPECT_FALSE(t.Stop()) << "Stop after firing reports that it was too late";
  EXPECT_FALSE(arrives(t.C(), 20ms)) << "a timer fires only once";
}

TEST(TimerTest, StopBeforeFiringPreventsDelivery) {
  Timer t(10ms);
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  EXPECT_FALSE(arrives(t.C(), 30ms));
}

TEST(TimerTest, DelayBeyondTheClocksRangeNeverFires) {
  Timer t(Duration::max());
  Timer other(1ms);  // the timer task goes on serving the timers that fall due
  EXPECT_TRUE(arrives(other.C(), 1s));
  EXPECT_FALSE(arrives(t.C(), 20ms));
  EXPECT_TRUE(t.Stop());
}

TEST(TickerTest, TicksRepeatedlyAndNeverQueuesMoreThanOne) {
  Ticker tk(2ms);
  std::this_thread::sleep_for(30ms);  // about 15 ticks fall due while nobody reads
  EXPECT_EQ(tk.C().len(), 1u);
  tk.C().recv();
  EXPECT_TRUE(arrives(tk.C(), 200ms)) << "ticks continue after a slow reader";
  EXPECT_TRUE(arrives(tk.C(), 200ms));
}

TEST(TickerTest, StopEndsTheTicks) {
  Ticker tk(1ms);
  tk.C().recv();
  tk.Stop();
  tk.C().try_recv();  // a tick sent just before Stop may still lie there
  EXPECT_FALSE(arrives(tk.C(), 20ms));
}

TEST(AfterFuncTest, RunsOnceUnlessStopped) {
  std::atomic<int> runs{0};
  std::string runner;  // written before the function signals
  Chan<Unit> ran(3);
  AfterFunc fires(1ms, [&] {
    runs += 1;
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    runner = name;
    ran.try_send(Unit{});
  });
  AfterFunc stopped(10ms, [&] { runs += 100; });
  // Functions run in the order they fall due: once this one ran, the stopped one would have too.
  AfterFunc later(30ms, [&] { ran.try_send(Unit{}); });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  ran.recv();
  ran.recv();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(runner, "scheduler") << "served by the scheduler's thread";
  EXPECT_FALSE(fires.Stop()) << "too late: it ran";
}

TEST(AfterFuncTest, AMovedHandleStillStops) {
  std::atomic<bool> ran{false};
  AfterFunc first(10ms, [&] { ran = true; });
  AfterFunc moved(std::move(first));
  EXPECT_FALSE(first.Stop()) << "the moved-from handle holds nothing";
  EXPECT_TRUE(moved.Stop());
  Chan<Unit> marker(1);
  AfterFunc later(30ms, [&] { marker.try_send(Unit{}); });
  marker.recv();
  EXPECT_FALSE(ran.load());
}

TEST(TickerTest, NonPositivePeriodFails) { EXPECT_THROW(Ticker(0ms), RuntimeFailure); }

}  // namespace
}  // namespace zt::runtime
