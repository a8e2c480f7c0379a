#include "core/uptime/uptime.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zt::uptime {
namespace {

using namespace std::chrono_literals;

// Whole seconds since the process started, from the kernel's start time.
std::uint64_t processAge() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; i++) rest >> field;  // field 22: start time in clock ticks after boot
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  return static_cast<std::uint64_t>(uptime - std::stod(field) / sysconf(_SC_CLK_TCK));
}

TEST(UptimeTest, ProcessCounterRunsFromStart) {
  // The first tick is discarded, so the counter stays below the process's age in seconds.
  const std::uint64_t before = processAge();
  const std::uint64_t seconds = Seconds();
  EXPECT_LE(seconds, processAge());
  EXPECT_GE(seconds + 2, before) << "counting from the process's start, not from first use";
}

TEST(UptimeTest, FirstTickIsDiscardedThenEachTickAddsOne) {
  Counter c(5ms);
  EXPECT_EQ(c.Get(), 0u);
  for (int i = 0; i < 2000 && c.Get() < 3; i++) std::this_thread::sleep_for(1ms);
  // About k periods after the start the counter holds k - 1.
  EXPECT_GE(c.Get(), 3u);
}

}  // namespace
}  // namespace zt::uptime
