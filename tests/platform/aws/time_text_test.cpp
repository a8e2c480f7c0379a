/*
 * Checks the conversion of ISO date and time text to a clock time point, including offsets,
 * fractions and the ends of the range, and the error given for text that does not fit the format.
 */
#include "platform/aws/time_text.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

using namespace std::chrono;

TEST(TimeTextTest, ReadsIsoTimes) {
  const auto base = sys_days{2024y / February / 29} + 23h + 59min + 59s;
  struct Row {
    const char* text;
    system_clock::time_point want;
  };
  // Offsets are subtracted to reach UTC: 01:29:59 on 1 March at +01:30 is 23:59:59 on 29 February.
  // Digits beyond microseconds are cut, not rounded, so .123456789 gives 123456us. At the upper
  // end 23:47:15.5 is still exact, but second 9223372036, which is 23:47:16, already yields max().
  const Row rows[] = {
      {"2024-02-29T23:59:59Z", base},
      {"2024-02-29t23:59:59z", base},
      {"2024-02-29 23:59:59Z", base},
      {"2024-02-29T23:59:59.5Z", base + 500ms},
      {"2024-02-29T23:59:59.123456789Z", base + 123456us},
      {"2024-03-01T01:29:59+01:30", base},
      {"2024-02-29T20:59:59-03:00", base},
      {"1970-01-01T00:00:00Z", system_clock::time_point{}},
      // The ends of the clock's range, and times beyond them clamped to the ends.
      {"2262-04-11T23:47:16Z", system_clock::time_point::max()},
      {"2262-04-11T23:47:15.5Z", system_clock::time_point{9223372035s + 500ms}},
      {"2262-04-11T23:47:17Z", system_clock::time_point::max()},
      {"9999-12-31T23:59:59Z", system_clock::time_point::max()},
      {"9999-12-31T23:59:59.999-23:59", system_clock::time_point::max()},
      {"1677-09-21T00:12:44Z", system_clock::time_point{-9223372036s}},
      {"1677-09-21T00:12:43.999Z", system_clock::time_point::min()},
      {"0001-01-01T00:00:00Z", system_clock::time_point::min()},
      {"0000-01-01T00:00:00+23:59", system_clock::time_point::min()},
  };
  for (const Row& r : rows) {
    auto [t, err] = ParseIsoTime(r.text);
    EXPECT_FALSE(err) << r.text << ": " << err.message();
    EXPECT_EQ(t, r.want) << r.text;
  }
}

TEST(TimeTextTest, RefusesMalformedTimes) {
  // The list covers a missing time or zone, dates and hours outside the calendar, a point without
  // digits, trailing text, a one-digit month and an offset without its colon.
  for (const char* text :
       {"", "2024-02-29", "2024-02-29T23:59:59", "2024-02-30T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-02-29T24:00:00Z", "2024-02-29T23:59:59.Z", "2024-02-29T23:59:59Zjunk",
        "2024-2-29T23:59:59Z", "1700000000", "2024-02-29T23:59:59+0100"}) {
    auto [t, err] = ParseIsoTime(text);
    EXPECT_EQ(err.message(), std::string("bad time \"") + text + "\"");
  }
}

}  // namespace
}  // namespace zt::aws
