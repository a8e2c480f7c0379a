// The adaptive mode's rate limiter, held against botocore's own on the same scripted clock.
#include "platform/aws/rate_limiter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/peers/process.h"

namespace zt::aws {
namespace {

using nlohmann::json;

TEST(RateLimiterTest, FollowsBotocoresLimiterThroughThrottlingAndRecovery) {
  // Bursts at changing rates, throttled now and then, with pauses between: every send's outcome
  // is recorded by both limiters, which must then agree on the fill rate and on being on.
  json events = json::array();
  double t = 1000.3;
  std::uint64_t seed = 42;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
  };
  const struct {
    double rate;   // sends a second
    int sends;
    double throttledShare;
  } phases[] = {{20, 40, 0}, {20, 20, 0.5}, {5, 30, 0}, {50, 100, 0.1}, {1, 10, 0}, {10, 50, 0}};
  for (const auto& p : phases) {
    for (int i = 0; i < p.sends; ++i) {
      t += (0.5 + next()) / p.rate;
      events.push_back({t, next() < p.throttledShare});
    }
    t += 3 * next();
  }
  peers::TempDir dir;
  const std::string in = dir.Write("events.json", json{{"start", 1000.3}, {"events", events}}.dump());
  ASSERT_TRUE(peers::RunCommand(
      {"/usr/bin/python3", peers::TestSetting("ZT_SOURCE_DIR") + "/testing/aws/adaptive_reference.py", in},
      dir.File("out.json")));
  const json want = json::parse(std::ifstream(dir.File("out.json")));
  ASSERT_EQ(want.size(), events.size());

  RateLimiter limiter(1000.3);
  for (size_t i = 0; i < events.size(); ++i) {
    limiter.Record(events[i][0].get<double>(), events[i][1].get<bool>());
    ASSERT_NEAR(limiter.FillRate(), want[i][0].get<double>(), 1e-9 * want[i][0].get<double>())
        << "event " << i;
    ASSERT_EQ(limiter.Enabled(), want[i][2].get<bool>()) << "event " << i;
  }
}

TEST(RateLimiterTest, SendsAreSpacedByTheFillRateOnceThrottled) {
  RateLimiter limiter(10.0);
  EXPECT_EQ(limiter.Reserve(10.0), 0) << "off until the first throttling answer";
  for (double t = 10.1; t < 12; t += 0.1) limiter.Record(t, false);
  limiter.Record(12.0, true);
  ASSERT_TRUE(limiter.Enabled());
  const double rate = limiter.FillRate();
  ASSERT_GT(rate, 0.5);
  // What the bucket refilled before the throttle goes at once; then waits grow a token apart.
  double wait = 0;
  int atOnce = 0;
  while ((wait = limiter.Reserve(12.0)) == 0) ASSERT_LT(++atOnce, 100);
  EXPECT_LE(atOnce, rate + 1) << "no more than the bucket holds";
  const double after = limiter.Reserve(12.0);
  EXPECT_NEAR(after - wait, 1 / rate, 1e-9);
  EXPECT_NEAR(limiter.Reserve(12.0 + after + 1 / rate), 0, 1e-9)
      << "a send that waited its turn finds its token";
}

}  // namespace
}  // namespace zt::aws
