#include "platform/flag/value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace zt::flag {
namespace {

using namespace std::chrono_literals;

struct Case {
  std::string_view input;
  std::string want;  // text form after the set, or the holder's text when the set fails
  std::string_view error;
};

// Each holder starts at a marker value so that a failed set is seen to leave it alone.
template <class Holder, class T>
void Check(const std::vector<Case>& cases, T start) {
  for (const auto& c : cases) {
    T v = start;
    Holder h(&v);
    const Error err = h.Set(c.input);
    EXPECT_EQ(err.message(), c.error) << "input " << c.input;
    EXPECT_EQ(h.String(), c.want) << "input " << c.input;
  }
}

TEST(ValueTest, Bool) {
  std::vector<Case> cases;
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"}) cases.push_back({t, "true", ""});
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"}) cases.push_back({f, "false", ""});
  Check<BoolValue>(cases, true);
  Check<BoolValue>({{"", "true", "parse error"},
                    {"yes", "true", "parse error"},
                    {"tRUE", "true", "parse error"},
                    {" true", "true", "parse error"}},
                   true);
  bool b = false;
  EXPECT_TRUE(BoolValue(&b).IsBoolFlag());
}

TEST(ValueTest, Int) {
  Check<IntValue>(
      {
          {"42", "42", ""},
          {"-42", "-42", ""},
          {"+7", "7", ""},
          {"0", "0", ""},
          {"0x1F", "31", ""},
          {"0X1f", "31", ""},
          {"-0x10", "-16", ""},
          {"0o17", "15", ""},
          {"017", "15", ""},
          {"0b101", "5", ""},
          {"9223372036854775807", "9223372036854775807", ""},
          {"-9223372036854775808", "-9223372036854775808", ""},
          {"9223372036854775808", "-5", "value out of range"},
          {"-9223372036854775809", "-5", "value out of range"},
          {"99999999999999999999999", "-5", "value out of range"},
          {"", "-5", "parse error"},
          {"-", "-5", "parse error"},
          {"1e+06", "-5", "parse error"},
          {"0x", "-5", "parse error"},
          {"08", "-5", "parse error"},
          {"0b2", "-5", "parse error"},
          {"1_000", "-5", "parse error"},
          {" 1", "-5", "parse error"},
          {"--1", "-5", "parse error"},
      },
      int64_t{-5});
}

TEST(ValueTest, Uint) {
  Check<UintValue>(
      {
          {"42", "42", ""},
          {"0xff", "255", ""},
          {"0o777", "511", ""},
          {"18446744073709551615", "18446744073709551615", ""},
          {"18446744073709551616", "5", "value out of range"},
          {"-1", "5", "parse error"},
          {"+1", "5", "parse error"},
          {"abc", "5", "parse error"},
      },
      uint64_t{5});
}

TEST(ValueTest, Duration) {
  Check<DurationValue>(
      {
          {"1m30s", "1m30s", ""},
          {"500ms", "500ms", ""},
          {"1h", "1h0m0s", ""},
          {"2us", "2µs", ""},
          {"0", "0s", ""},
          {"60", "1m0s", "parse error"},
          {"1d", "1m0s", "parse error"},
          {"", "1m0s", "parse error"},
      },
      text::Duration(60s));
}

TEST(ValueTest, StringTakesAnyText) {
  std::string s = "x";
  StringValue h(&s);
  EXPECT_FALSE(h.Set(""));
  EXPECT_EQ(h.String(), "");
  EXPECT_FALSE(h.Set("a=b \"c\"\n"));
  EXPECT_EQ(s, "a=b \"c\"\n");
  EXPECT_FALSE(h.IsBoolFlag());
}

}  // namespace
}  // namespace zt::flag
