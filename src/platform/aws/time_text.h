// ISO 8601 / RFC 3339 date-times as AWS writes them in replies ("2024-02-29T23:59:59Z",
// "2024-02-29T23:59:59.123Z", "2024-02-29T23:59:59+01:00"). Pure; thread-safe.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/error/error.h"

namespace zt::aws {

// Reads a date-time with a "T" (or "t" or blank) between date and time, an optional fraction of
// a second (kept to the microsecond) and "Z" or a ±hh:mm offset. Error: "bad time %q". A time
// outside the clock's range (1677-09-21 to 2262-04-11) is clamped to the range's end.
Result<std::chrono::system_clock::time_point> ParseIsoTime(std::string_view text);

}  // namespace zt::aws
