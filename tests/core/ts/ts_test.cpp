/*
 * Checks a function that maps a start second and a range to a repeatable second within that range,
 * and the conversion from Ts to clock time. The table holds fixed results, so a change to how the
 * offset is derived breaks it. Sums wrap modulo 2^32.
 */
#include "core/ts/ts.h"

#include <gtest/gtest.h>

#include "platform/error/error.h"

namespace zt::ts {
namespace {

TEST(TsTest, RandomlyWithinNextTable) {
  struct Row {
    Ts t;
    std::uint32_t n;
    std::optional<std::uint32_t> extra;
    Ts want;
  };
  // In the first row 0xF1D3FF84 = 4057202564, which mod 60 is 44. A range of 1 leaves only offset
  // 0.
  const Row rows[] = {
      {0, 60, std::nullopt, 44},  // digest of four zero bytes begins F1 D3 FF 84
      {0, 60, 1, 34},
      {1700000000, 60, std::nullopt, 1700000027},
      {1700000000, 60, 12345, 1700000057},
      {4294967290u, 60, std::nullopt, 0},  // t + offset wraps around
      {4294967295u, 1000, 7, 808},         // t + extra wraps around too
      {123, 1, std::nullopt, 123},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RandomlyWithinNext(r.t, r.n, r.extra), r.want) << r.t << " " << r.n;
    EXPECT_EQ(RandomlyWithinNext(r.t, r.n, r.extra), r.want) << "same inputs, same second";
  }
}

TEST(TsTest, ZeroRangeIsARuntimeFailure) {
  EXPECT_THROW(RandomlyWithinNext(5, 0), RuntimeFailure);
}

TEST(TsTest, NowTimeIsTheCurrentSecond) {
  using namespace std::chrono;
  // Reading the clock on both sides allows for a second boundary passing during the call.
  auto before = floor<seconds>(system_clock::now());
  auto t = Time(Now());
  auto after = floor<seconds>(system_clock::now());
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(t, floor<seconds>(t));
  EXPECT_EQ(Time(86400), system_clock::time_point(hours(24)));
}

}  // namespace
}  // namespace zt::ts
