/*
 * Parses a date-time from left to right with one cursor, pos, that Digits and Expect move past
 * what they accept. Syntax comes first, then the calendar and clock ranges, and last the
 * conversion to UTC and to the clock's own range. Any failure returns the same error, which quotes
 * the whole text.
 */
#include "platform/aws/time_text.h"

#include "platform/text/text.h"

namespace zt::aws {
namespace {

// Reads exactly n decimal digits at pos.
bool Digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // Checked up front so that the loop can index without a bound; on failure pos stays where it
  // was.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool Expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Result<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view text) {
  using namespace std::chrono;
  Error bad("bad time " + text::Quote(text));
  size_t pos = 0;
  int year, month, day, hour, minute, second;
  if (!Digits(text, pos, 4, year) || !Expect(text, pos, '-') || !Digits(text, pos, 2, month) ||
      !Expect(text, pos, '-') || !Digits(text, pos, 2, day)) {
    return {{}, bad};
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return {{}, bad};
  }
  ++pos;
  if (!Digits(text, pos, 2, hour) || !Expect(text, pos, ':') || !Digits(text, pos, 2, minute) ||
      !Expect(text, pos, ':') || !Digits(text, pos, 2, second)) {
    return {{}, bad};
  }
  microseconds fraction{0};
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit counts 100000 microseconds and each later one a tenth of that: ".123" gives
    // 100000 + 20000 + 3000. After six digits scale is 0, so further digits are accepted but add
    // nothing.
    long long scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += microseconds((text[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return {{}, bad};
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!Digits(text, pos, 2, oh) || !Expect(text, pos, ':') || !Digits(text, pos, 2, om) ||
        oh > 23 || om > 59) {
      return {{}, bad};
    }
    // The offset is subtracted below to reach UTC: "+01:00" gives 60 minutes, so 23:59:59+01:00
    // becomes 22:59:59 UTC.
    offset = minutes(sign * (oh * 60 + om));
  } else {
    return {{}, bad};
  }
  year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                     std::chrono::day(static_cast<unsigned>(day))};
  // Trailing text fails, as do dates such as 2023-02-29. Second 60 is let through for leap seconds
  // and rolls over: 23:59:60 becomes 00:00:00 of the next day.
  if (pos != text.size() || !ymd.ok() || hour > 23 || minute > 59 || second > 60) {
    return {{}, bad};
  }
  // Whole seconds hold every year from 0000 to 9999; the clock's nanoseconds reach only from
  // 1677-09-21 to 2262-04-11, so a time beyond those ends becomes the end itself.
  const sys_seconds t = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) - offset;
  constexpr sys_seconds earliest = ceil<seconds>(system_clock::time_point::min());
  constexpr sys_seconds latest = floor<seconds>(system_clock::time_point::max());
  // Both ends are tested in whole seconds before the cast below, which would overflow for times
  // outside the range.
  if (t < earliest) return {system_clock::time_point::min(), {}};
  // Equality counts as beyond the end, because adding a fraction to the last whole second could
  // pass the maximum.
  if (t >= latest) return {system_clock::time_point::max(), {}};
  return {time_point_cast<system_clock::duration>(t) + fraction, {}};
}

}  // namespace zt::aws
