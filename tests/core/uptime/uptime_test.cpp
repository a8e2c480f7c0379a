#include "core/uptime/uptime.h"

#include <gtest/gtest.h>

#include <thread>

namespace zt::uptime {
namespace {

using namespace std::chrono_literals;

TEST(UptimeTest, ProcessCounterRunsFromStart) {
  // The test starts well within the process's first second; the first tick is discarded.
  EXPECT_EQ(Seconds(), 0u);
}

TEST(UptimeTest, FirstTickIsDiscardedThenEachTickAddsOne) {
  Counter c(5ms);
  EXPECT_EQ(c.Get(), 0u);
  for (int i = 0; i < 2000 && c.Get() < 3; i++) std::this_thread::sleep_for(1ms);
  // About k periods after the start the counter holds k - 1.
  EXPECT_GE(c.Get(), 3u);
}

TEST(UptimeTest, StopsWhenDestroyed) {
  auto c = std::make_unique<Counter>(1ms);
  std::this_thread::sleep_for(5ms);
  c.reset();  // must not hang or touch the freed counter (checked by the sanitizer builds)
}

}  // namespace
}  // namespace zt::uptime
