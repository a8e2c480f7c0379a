// Classic printf-style text forms used by the system's messages, reproduced character for
// character: durations, %q quoting, %v of lists, maps and bools, and the two number forms; and the
// pieces of separated lists.
// All functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace zt::text {

using Duration = std::chrono::nanoseconds;

// Parses a duration such as "1h2m3.5s", "500ms", "1.5h", "-2s" or "0": an optional sign, then one
// or more decimal numbers (a fraction allowed, "1.s" and ".5s" too), each with a unit ns, us, µs
// (U+00B5 or U+03BC), ms, s, m or h. Fractions count exactly, cut to the whole nanosecond.
// Errors read like `time: invalid duration "x1s"` (also for values beyond the int64 range),
// `time: missing unit in duration "1"`, `time: unknown unit "d" in duration "1d"`; in these
// quotes every control byte and every byte from 0x80 on shows as \xNN.
Result<Duration> ParseDuration(std::string_view s);

// Formats a duration the classic way: "1h30m0s", "1m0s", "500ms", "1.5µs", "0s", "-2s".
std::string FormatDuration(Duration d);

// %q: double-quoted with backslash escapes (\a \b \f \n \r \t \v \\ \"), printable UTF-8 kept,
// other bytes and runes escaped: ASCII controls and DEL and each byte of invalid UTF-8 as \xXX,
// other non-printable runes as \uXXXX or \UXXXXXXXX (lower-case hex). Non-printable beyond ASCII:
// C1 controls, spaces other than U+0020, line and paragraph separators, format characters (U+00AD,
// U+200B..U+200F, U+FEFF, ...), private use and noncharacters; code points not assigned by Unicode
// print as is.
std::string Quote(std::string_view s);

// %v of a bool: "true" or "false".
std::string FormatBool(bool b);

// The text with ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);

// %v of a list of strings: "[a b]"; an empty list is "[]".
std::string FormatList(const std::vector<std::string>& items);

// %v of a string map: "map[a:1 b:2]", keys in ascending byte order.
std::string FormatMap(const std::map<std::string, std::string>& m);

// The shortest decimal text that reads back as the same double, never in exponent form
// ("1000000", "0.00001", "-2.5"); NaN and infinities as "NaN", "+Inf", "-Inf".
std::string FormatFloat(double v);

// The general form (%v of a double): shortest digits, exponent form from 1e+06 up and below 1e-04
// ("1e+06", "0.5", "1.234567e+06", "1e-05", "100000").
std::string FormatFloatGeneral(double v);

// The pieces of `s` between the separators, empty ones included: "a,,b" gives "a", "", "b" and
// "a," gives "a", ""; an empty text gives none. The pieces point into `s`.
std::vector<std::string_view> Split(std::string_view s, char separator);

}  // namespace zt::text
