#include "platform/text/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace zt::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Magnitude limit of a duration in nanoseconds: 2^63 (only reachable with a minus sign).
constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

size_t CountDigits(std::string_view s) {
  return std::find_if(s.begin(), s.end(), [](char c) { return !IsDigit(c); }) - s.begin();
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// The quoting of the duration parser's messages: printable ASCII kept (with \" and \\), every
// other byte, UTF-8 included, as \xNN.
std::string QuoteDurationText(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < ' ' || c >= 0x80) {
      AppendHexByte(out, c);
      continue;
    }
    if (c == '"' || c == '\\') out += '\\';
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

Error InvalidDuration(std::string_view orig) {
  return Error("time: invalid duration " + QuoteDurationText(orig));
}

// Nanoseconds per unit; 0 for an unknown unit.
uint64_t UnitNanos(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return 0;
}

// floor(0.<digits> * unit), exact for any number of digits: folding from the last digit,
// floor((d + x) / 10) == floor((d + floor(x)) / 10) for an integer d, so the carry stays below
// unit.
uint64_t FractionNanos(std::string_view digits, uint64_t unit) {
  uint64_t carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    carry = (static_cast<uint64_t>(*it - '0') * unit + carry) / 10;
  }
  return carry;
}

// Go's strconv.IsPrint for runes from U+0080 on: everything but controls, spaces other than
// U+0020, line and paragraph separators, format characters, private use and noncharacters.
// Code points not yet assigned by Unicode are not tracked and count as printable.
bool IsPrintNonAscii(char32_t r) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kNotPrintable[] = {
      {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},     {0x061C, 0x061C},
      {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},     {0x08E2, 0x08E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},     {0x2028, 0x202F},
      {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},     {0xFDD0, 0xFDEF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},   {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},   {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
  };
  if ((r & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF are noncharacters
  auto it = std::upper_bound(std::begin(kNotPrintable), std::end(kNotPrintable), r,
                             [](char32_t v, const Range& range) { return v < range.first; });
  return it == std::begin(kNotPrintable) || r > std::prev(it)->last;
}

// Decodes the UTF-8 sequence at the start of s (non-empty) as Go does: on an invalid or
// incomplete sequence (overlong, surrogate, above U+10FFFF) returns width 0.
struct Rune {
  char32_t value;
  size_t width;
};
Rune DecodeRune(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  size_t width;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2, value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3, value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4, value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 0};
  }
  if (s.size() < width) return {0, 0};
  for (size_t i = 1; i < width; ++i) {
    const unsigned char b = byte(i);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {0, 0};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, width};
}

// Shortest decimal digits that read back as |v| (finite): value = 0.<digits> * 10^point.
// Zero has no digits.
struct Decimal {
  std::string digits;
  int point = 0;
};
Decimal ShortestDecimal(double v) {
  Decimal d;
  if (v == 0) return d;
  char buf[32];
  const auto res = std::to_chars(buf, std::end(buf), std::fabs(v), std::chars_format::scientific);
  const std::string_view text(buf, res.ptr - buf);  // "d[.ddd]e±XX"
  const size_t e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  int exp = 0;
  std::string_view exp_text = text.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  d.point = exp + 1;
  return d;
}

// The forms of NaN and infinities; empty for finite values.
std::string NonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  return {};
}

// Fixed notation of d with exactly `frac` digits after the point (none: no point).
void AppendFixed(std::string& out, const Decimal& d, int frac) {
  const int nd = static_cast<int>(d.digits.size());
  if (d.point > 0) {
    out.append(d.digits, 0, std::min(nd, d.point));
    if (d.point > nd) out.append(d.point - nd, '0');
  } else {
    out += '0';
  }
  if (frac <= 0) return;
  out += '.';
  for (int i = 0; i < frac; ++i) {
    const int j = d.point + i;
    out += j >= 0 && j < nd ? d.digits[j] : '0';
  }
}

// Exponent notation of d (non-zero) with all its digits: "1.2345e+06", "5e-324".
void AppendExponent(std::string& out, const Decimal& d) {
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  int exp = d.point - 1;
  out += exp < 0 ? "e-" : "e+";
  exp = std::abs(exp);
  if (exp < 10) out += '0';
  out += std::to_string(exp);
}

}  // namespace

Result<Duration> ParseDuration(std::string_view s) {
  const std::string_view orig = s;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return {};
  if (s.empty()) return {{}, InvalidDuration(orig)};

  uint64_t total = 0;
  while (!s.empty()) {
    // One term: [0-9]*(\.[0-9]*)? with at least one digit, then a unit.
    if (s[0] != '.' && !IsDigit(s[0])) return {{}, InvalidDuration(orig)};
    const std::string_view whole = s.substr(0, CountDigits(s));
    s.remove_prefix(whole.size());
    uint64_t value = 0;
    if (!whole.empty()) {
      const auto res = std::from_chars(whole.data(), whole.data() + whole.size(), value);
      if (res.ec != std::errc() || value > kMaxMagnitude) return {{}, InvalidDuration(orig)};
    }
    std::string_view fraction;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      fraction = s.substr(0, CountDigits(s));
      s.remove_prefix(fraction.size());
    }
    if (whole.empty() && fraction.empty()) return {{}, InvalidDuration(orig)};

    const size_t unit_len =
        std::find_if(s.begin(), s.end(), [](char c) { return c == '.' || IsDigit(c); }) - s.begin();
    if (unit_len == 0) {
      return {{}, Error("time: missing unit in duration " + QuoteDurationText(orig))};
    }
    const std::string_view unit_text = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const uint64_t unit = UnitNanos(unit_text);
    if (unit == 0) {
      return {{},
              Error("time: unknown unit " + QuoteDurationText(unit_text) + " in duration " +
                    QuoteDurationText(orig))};
    }

    if (value > kMaxMagnitude / unit) return {{}, InvalidDuration(orig)};
    value = value * unit + FractionNanos(fraction, unit);
    if (value > kMaxMagnitude) return {{}, InvalidDuration(orig)};
    total += value;
    if (total > kMaxMagnitude) return {{}, InvalidDuration(orig)};
  }
  if (!neg && total == kMaxMagnitude) return {{}, InvalidDuration(orig)};
  return {Duration(static_cast<int64_t>(neg ? 0 - total : total)), {}};
}

std::string FormatDuration(Duration d) {
  // Built from the right: the largest text is "-2562047h47m16.854775808s".
  char buf[32];
  char* w = std::end(buf);
  const auto put = [&w](std::string_view text) {
    w -= text.size();
    std::copy(text.begin(), text.end(), w);
  };
  const auto put_int = [&w](uint64_t v) {
    do {
      *--w = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v > 0);
  };
  // Writes v mod 10^prec as a fraction without trailing zeros (nothing when zero); returns
  // v / 10^prec.
  const auto put_frac = [&w](uint64_t v, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const uint64_t digit = v % 10;
      print = print || digit != 0;
      if (print) *--w = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) *--w = '.';
    return v;
  };

  const int64_t count = d.count();
  uint64_t u = static_cast<uint64_t>(count);
  if (count < 0) u = 0 - u;

  if (u < 1'000'000'000) {
    // Below one second: the smallest fitting unit with a fraction, like 1.2ms.
    if (u == 0) return "0s";
    if (u < 1'000) {
      put("ns");
      put_int(u);
    } else if (u < 1'000'000) {
      put("\u00b5s");
      put_int(put_frac(u, 3));
    } else {
      put("ms");
      put_int(put_frac(u, 6));
    }
  } else {
    put("s");
    u = put_frac(u, 9);
    put_int(u % 60);
    u /= 60;
    if (u > 0) {
      put("m");
      put_int(u % 60);
      u /= 60;
      if (u > 0) {
        put("h");
        put_int(u);
      }
    }
  }
  if (count < 0) put("-");
  return std::string(w, std::end(buf));
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    const Rune r = DecodeRune(s);
    if (r.width == 0) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    const std::string_view bytes = s.substr(0, r.width);
    s.remove_prefix(r.width);
    if (r.value == '"' || r.value == '\\') {
      out += '\\';
      out += bytes;
      continue;
    }
    if (r.value >= 0x80 ? IsPrintNonAscii(r.value) : r.value >= 0x20 && r.value < 0x7F) {
      out += bytes;
      continue;
    }
    switch (r.value) {
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (r.value < 0x80) {
          AppendHexByte(out, static_cast<unsigned char>(r.value));
        } else {
          const int digits = r.value < 0x10000 ? 4 : 8;
          out += digits == 4 ? "\\u" : "\\U";
          for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
            out += kHex[(r.value >> shift) & 0xF];
          }
        }
    }
  }
  out += '"';
  return out;
}

std::string FormatBool(bool b) { return b ? "true" : "false"; }

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string FormatMap(const std::map<std::string, std::string>& m) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
  return out;
}

std::string FormatFloat(double v) {
  if (std::string special = NonFinite(v); !special.empty()) return special;
  const Decimal d = ShortestDecimal(v);
  std::string out = std::signbit(v) ? "-" : "";
  AppendFixed(out, d, static_cast<int>(d.digits.size()) - d.point);
  return out;
}

std::string FormatFloatGeneral(double v) {
  if (std::string special = NonFinite(v); !special.empty()) return special;
  const Decimal d = ShortestDecimal(v);
  std::string out = std::signbit(v) ? "-" : "";
  const int exp = d.point - 1;  // zero: -1, so it stays in fixed form
  if (exp < -4 || exp >= 6) {
    AppendExponent(out, d);
  } else {
    AppendFixed(out, d, static_cast<int>(d.digits.size()) - d.point);
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char separator) {
  std::vector<std::string_view> pieces;
  if (s.empty()) return pieces;
  for (;;) {
    const size_t at = s.find(separator);
    pieces.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    s.remove_prefix(at + 1);
  }
}

}  // namespace zt::text
