/*
 * Pins the exact text that the duration, quoting, list, map and float functions produce, and what
 * the duration parser and Split make of text. Most tests are a table of inputs and expected
 * results with one loop over it, whose failure message usually names the row. Durations are
 * compared as whole nanosecond counts, so a difference of a single nanosecond shows. Parser and
 * formatter are also run against each other, to show that formatted durations read back unchanged.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace zt::text {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The ends of the range of a signed 64-bit nanosecond count. The negative end is one larger in
// magnitude, so kMin cannot be negated within int64, and code that handles the sign separately
// needs care there.
constexpr Duration kMax = Duration(std::numeric_limits<int64_t>::max());
constexpr Duration kMin = Duration(std::numeric_limits<int64_t>::min());

// A number may have a sign, leading zeros and a point with digits on only one side, and units may
// come in any order, as in "10.5s4m". Zero alone needs no unit. Digits below a nanosecond are cut,
// not rounded: 0.3333333333333333333h is just under 1200000000000 ns and gives 1199999999999, and
// 0.9ns gives 0.
TEST(ParseDurationTest, AcceptsClassicForms) {
  const struct {
    std::string in;
    Duration want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"-0s", 0ns},
      {"5s", 5s},
      {"1478s", 1478s},
      {"-5s", -5s},
      {"+5s", 5s},
      {"5.0s", 5s},
      {"5.6s", 5600ms},
      {"5.s", 5s},
      {".5s", 500ms},
      {"1.004s", 1004ms},
      {"100.00100s", 100001ms},
      {"10ns", 10ns},
      {"11us", 11us},
      {"12\u00b5s", 12us},  // micro sign
      {"12\u03bcs", 12us},  // Greek mu
      {"13ms", 13ms},
      {"15m", 15min},
      {"16h", 16h},
      {"3h30m", 3h + 30min},
      {"10.5s4m", 4min + 10500ms},
      {"-2m3.4s", -(2min + 3400ms)},
      {"1h2m3s4ms5us6ns", 1h + 2min + 3s + 4ms + 5us + 6ns},
      {"39h9m14.425s", 39h + 9min + 14425ms},
      {"52763797000ns", 52763797000ns},
      {"000000000000000000000000001s", 1s},
      // Fractions are exact, cut to the nanosecond.
      {"1.5h", 90min},
      {"0.3s", 300ms},
      {"0.1h", 6min},
      {"1.0000000001s", 1s},
      {"0.000000001s", 1ns},
      {"1.9999999999s", 1999999999ns},
      {"0.9ns", 0ns},
      {"0.50000000000000us", 500ns},
      {"0.100000000000000000000h", 6min},
      {"0.830103483285477580700h", 49min + 48s + 372539827ns},
      {"0.3333333333333333333h", 1199999999999ns},
      // The int64 limits.
      {"9223372036854775807ns", kMax},
      {"9223372036854775.807us", kMax},
      {"9223372036s854ms775us807ns", kMax},
      {"2562047h47m16.854775807s", kMax},
      {"-9223372036854775808ns", kMin},
      {"-9223372036854775.808us", kMin},
      {"-2562047h47m16.854775808s", kMin},
  };
  for (const auto& c : cases) {
    // The limit rows reach the same extreme through one unit, a fraction or a sum of parts, so no
    // intermediate step may overflow or lose precision.
    const auto [got, err] = ParseDuration(c.in);
    EXPECT_FALSE(err) << c.in << ": " << err.message();
    EXPECT_EQ(got.count(), c.want.count()) << c.in;
  }
}

TEST(ParseDurationTest, RejectsWithClassicMessages) {
  const auto invalid = [](const std::string& q) { return "time: invalid duration " + q; };
  const auto missing = [](const std::string& q) { return "time: missing unit in duration " + q; };
  // A unit runs up to the next digit or point, so "1e3s" fails on unit "e" and "1 s" on " s",
  // space included. Without any digit the whole duration is invalid; with digits but nothing
  // before the next point or the end, the unit is missing. Range errors include a sum whose parts
  // fit on their own, as in "9223372036854775807ns1ns", and 18446744073709551616, which is 2^64
  // and would wrap to 0 in an unsigned 64-bit counter.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", invalid(R"("")")},
      {"-", invalid(R"("-")")},
      {"s", invalid(R"("s")")},
      {".", invalid(R"(".")")},
      {".s", invalid(R"(".s")")},
      {"+.s", invalid(R"("+.s")")},
      {"x1s", invalid(R"("x1s")")},
      {" 1s", invalid(R"(" 1s")")},
      {"--1s", invalid(R"("--1s")")},
      {"\n1s", invalid(R"("\x0a1s")")},
      {"1", missing(R"("1")")},
      {"-1", missing(R"("-1")")},
      {"1s2", missing(R"("1s2")")},
      {"1..s", missing(R"("1..s")")},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      {"1sec", R"(time: unknown unit "sec" in duration "1sec")"},
      {"1e3s", R"(time: unknown unit "e" in duration "1e3s")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1\"", R"(time: unknown unit "\"" in duration "1\"")"},
      {"1\u00e9", R"(time: unknown unit "\xc3\xa9" in duration "1\xc3\xa9")"},
      // Out of the int64 range.
      {"9223372036854775808ns", invalid(R"("9223372036854775808ns")")},
      {"9223372036854775.808us", invalid(R"("9223372036854775.808us")")},
      {"-9223372036854775809ns", invalid(R"("-9223372036854775809ns")")},
      {"-9223372036854775.809us", invalid(R"("-9223372036854775.809us")")},
      {"9223372036854775807ns1ns", invalid(R"("9223372036854775807ns1ns")")},
      {"18446744073709551616ns", invalid(R"("18446744073709551616ns")")},
      {"99999999999999999999999s", invalid(R"("99999999999999999999999s")")},
      {"2562048h", invalid(R"("2562048h")")},
  };
  for (const auto& c : cases) {
    const auto [got, err] = ParseDuration(c.in);
    EXPECT_EQ(err.message(), c.want) << c.in;
    // A failure yields zero, never the part read so far: "1s2" does not return one second.
    EXPECT_EQ(got.count(), 0) << c.in;
  }
}

TEST(FormatDurationTest, ClassicForms) {
  const struct {
    Duration in;
    std::string want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {2200us, "2.2ms"},
      {500ms, "500ms"},
      {999999999ns, "999.999999ms"},
      {3300ms, "3.3s"},
      {-2s, "-2s"},
      {-1ns, "-1ns"},
      {1min, "1m0s"},
      {4min + 5s, "4m5s"},
      {4min + 5001ms, "4m5.001s"},
      {8min + 1ns, "8m0.000000001s"},
      {1h + 30min, "1h30m0s"},
      {1h + 2min + 3500ms, "1h2m3.5s"},
      {5h + 6min + 7001ms, "5h6m7.001s"},
      {-(1h + 1ns), "-1h0m0.000000001s"},
      {kMax, "2562047h47m16.854775807s"},
      {kMin, "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
  }
}

TEST(FormatDurationTest, ReadsBackUnchanged) {
  // Covers each unit, negative values, and both limits with their inner neighbours. 1001ns also
  // makes the parser accept the micro sign that the formatter writes.
  const Duration values[] = {0ns,  1ns,       999ns,      1001ns,    1500us,     999999999ns,
                             1s,   59s + 1ns, 61min,      -90min,    -1234567ns, 100h + 1ns,
                             kMax, kMin,      kMax - 1ns, kMin + 1ns};
  for (Duration d : values) {
    const std::string text = FormatDuration(d);
    const auto [got, err] = ParseDuration(text);
    EXPECT_FALSE(err) << text << ": " << err.message();
    EXPECT_EQ(got.count(), d.count()) << text;
  }
}

TEST(QuoteTest, EscapesLikePercentQ) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"abc def", R"("abc def")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"'", R"("'")"},
      {"a\0b"s, R"("a\x00b")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"~", R"("~")"},
      // Printable UTF-8 is kept.
      {"h\u00e9llo \u65e5\u672c \U0001F600 \uFFFD",
       "\"h\u00e9llo \u65e5\u672c \U0001F600 \uFFFD\""},
      // Invalid UTF-8: each byte on its own.
      {"\xff", R"("\xff")"},
      {"\xc3", R"("\xc3")"},
      {"\xc3(", R"("\xc3(")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xc0\x80", R"("\xc0\x80")"},                  // overlong NUL
      {"\xe0\x80\xaf", R"("\xe0\x80\xaf")"},          // overlong '/'
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\x80\xbf", R"("\x80\xbf")"},                  // stray continuation bytes
      {"\xf5\x80\x80\x80", R"("\xf5\x80\x80\x80")"},
      // Valid but not printable.
      {"\u0080\u0085\u009f", R"("\u0080\u0085\u009f")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b\u200f", R"("\u200b\u200f")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"\u3000", R"("\u3000")"},
      {"\ue000", R"("\ue000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\uffff", R"("\uffff")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      // Neighbours of the ranges above stay printable.
      {"\u00a1\u00ac\u00ae\u2027\u2030\ufefc", "\"\u00a1\u00ac\u00ae\u2027\u2030\ufefc\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want) << c.want;
  }
}

TEST(FormatValueTest, BoolsListsAndMaps) {
  EXPECT_EQ(FormatBool(true), "true");
  EXPECT_EQ(FormatBool(false), "false");

  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  EXPECT_EQ(FormatList({"a", "b"}), "[a b]");
  // Items are joined by one space and not quoted, so the empty item shows only as a double space
  // and the text cannot be split back reliably.
  EXPECT_EQ(FormatList({"a b", "", "c"}), "[a b  c]");

  EXPECT_EQ(FormatMap({}), "map[]");
  // The pairs are given out of order on purpose: the output follows the keys.
  EXPECT_EQ(FormatMap({{"b", "2"}, {"a", "1"}}), "map[a:1 b:2]");
  // Keys in byte order: upper case before lower case, UTF-8 after ASCII, "10" before "9".
  EXPECT_EQ(FormatMap({{"\u00e9", "z"}, {"a", "y"}, {"B", "x"}, {"9", ""}, {"10", "w"}}),
            "map[10:w 9: B:x a:y \u00e9:z]");
}

// Empty text gives no pieces at all, not one empty piece. Otherwise there is one piece more than
// there are separators, so "," gives two empty ones, and spaces are not trimmed.
TEST(SplitTest, KeepsEmptyPieces) {
  const struct {
    std::string in;
    std::vector<std::string_view> want;
  } cases[] = {
      {"", {}},        {"a", {"a"}},      {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}},
      {",", {"", ""}}, {"a,", {"a", ""}}, {",a", {"", "a"}},   {" a , b ", {" a ", " b "}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.in, ','), c.want) << c.in;
  }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Writes the fewest digits that still identify the double, and never an exponent. 9007199254740993
// is 2^53 + 1, which a double cannot hold, so the literal itself already becomes ...992. The
// largest double has 309 digits: 17 significant ones and 292 zeros. Comparing text also checks the
// sign of -0.0, which == on doubles would miss.
TEST(FormatFloatTest, ShortestFixedForm) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123.456, "123.456"},
      {123456789.125, "123456789.125"},
      {1e6, "1000000"},
      {0.00001, "0.00001"},
      {1.5e-7, "0.00000015"},
      {9007199254740993.0, "9007199254740992"},
      {1e21, "1000000000000000000000"},
      // The shortest digits padded with zeros, not the exact binary value 99999999999999991611392.
      {1e23, "100000000000000000000000"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-2.2250738585072014e-308, "-0." + std::string(307, '0') + "22250738585072014"},
      {kNaN, "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloat(c.in), c.want);
  }
}

// Uses the same shortest digits as FormatFloat, but switches to an exponent from 1e6 upwards and
// below 0.0001. So 999999.9 stays fixed while 1234567 becomes 1.234567e+06, and 0.0001 stays while
// 0.00001 becomes 1e-05. The exponent has a sign and at least two digits.
TEST(FormatFloatTest, GeneralForm) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.5, "0.5"},
      {-1.5, "-1.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {100000, "100000"},
      {999999, "999999"},
      {999999.9, "999999.9"},
      {123456.7, "123456.7"},
      {1e6, "1e+06"},
      {1234567, "1.234567e+06"},
      {12345678.9, "1.23456789e+07"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {2.5e-5, "2.5e-05"},
      {-1e-7, "-1e-07"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {kNaN, "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatFloatGeneral(c.in), c.want);
  }
}

}  // namespace
}  // namespace zt::text
