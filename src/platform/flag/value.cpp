/*
 * Converts option texts to typed values and stores them through the holders' pointers. Both
 * integer holders share one unsigned parser, which finds the base and tells malformed text from a
 * number that is too large; the signed holder strips the sign first and checks its own narrower
 * range. The pointer is written only after parsing has succeeded.
 */
#include "platform/flag/value.h"

#include <array>
#include <limits>

namespace zt::flag {
namespace {

// These are compared by value as well as returned: IntValue::Set tells the two failures apart with
// ==.
const Error kParseError("parse error");
const Error kRangeError("value out of range");

// Unsigned digits with the base taken from the prefix: "0x" 16, "0o" 8, "0b" 2, "0" 8, else 10.
Result<uint64_t> parseUnsigned(std::string_view s) {
  if (s.empty()) return {0, kParseError};
  unsigned base = 10;
  if (s[0] == '0') {
    // A letter prefix needs at least one character after it. A bare "0x" is therefore read as
    // octal and fails on the 'x', while "0" leaves no digits and yields 0.
    const char letter = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (letter == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else if (letter == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (letter == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      // Letters count from 10 to 35 in either case, and the base check below rejects those too
      // large: 'f' is 15, valid only in base 16.
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return {0, kParseError};
    }
    if (d >= base) return {0, kParseError};
    // Tests n * base + d against the maximum without overflowing. In base 10, n =
    // 1844674407370955161 may still take the digit 5 but not 6.
    if (n > (kMax - d) / base) return {0, kRangeError};
    n = n * base + d;
  }
  return {n, {}};
}

}  // namespace

Error StringValue::Set(std::string_view text) {
  *p_ = std::string(text);
  return {};
}

Error BoolValue::Set(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  for (const auto t : kTrue) {
    if (text == t) {
      *p_ = true;
      return {};
    }
  }
  for (const auto f : kFalse) {
    if (text == f) {
      *p_ = false;
      return {};
    }
  }
  // Matching is exact, so mixed forms such as "tRUE" end here.
  return kParseError;
}

std::string BoolValue::String() const { return text::FormatBool(*p_); }

Error IntValue::Set(std::string_view text) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  auto [magnitude, err] = parseUnsigned(digits);
  if (err == kParseError) return err;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the lowest value
  // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
  // without the minus are not. Negating in unsigned arithmetic below keeps that lowest value free
  // of signed overflow.
  if (err || magnitude > kLimit || (!negative && magnitude == kLimit)) return kRangeError;
  *p_ = negative ? static_cast<int64_t>(~magnitude + 1) : static_cast<int64_t>(magnitude);
  return {};
}

std::string IntValue::String() const { return std::to_string(*p_); }

Error UintValue::Set(std::string_view text) {
  auto [n, err] = parseUnsigned(text);
  if (err) return err;
  *p_ = n;
  return {};
}

std::string UintValue::String() const { return std::to_string(*p_); }

Error DurationValue::Set(std::string_view text) {
  auto [d, err] = text::ParseDuration(text);
  // The duration parser's own message is replaced, so callers see the same error as for other
  // malformed values.
  if (err) return kParseError;
  *p_ = d;
  return {};
}

std::string DurationValue::String() const { return text::FormatDuration(*p_); }

}  // namespace zt::flag
