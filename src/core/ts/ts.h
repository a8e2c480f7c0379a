// Timestamps: unsigned 32-bit seconds since the Unix epoch (UTC); they wrap in the year 2106.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace zt::ts {

using Ts = std::uint32_t;

// The current wall-clock Unix seconds, truncated to 32 bits.
Ts Now();

// The instant of t.
std::chrono::system_clock::time_point Time(Ts t);

// A pseudo-random second in [t, t + n), the same for the same inputs: t plus the first four bytes
// of the MD5 digest of (t + extra) as a big-endian 32-bit value, modulo n (32-bit wrap-around).
// The extra value changes which second is picked. n must be above 0 (a runtime failure otherwise).
Ts RandomlyWithinNext(Ts t, std::uint32_t n, std::optional<std::uint32_t> extra = std::nullopt);

}  // namespace zt::ts
