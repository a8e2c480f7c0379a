// Outcome history of the last 32 ticks of one subscriber, for the lost-tick rule.
#pragma once

#include <bit>
#include <cstdint>

namespace zt::polytick {

struct movingAverage {
  std::uint32_t val = 0;      // one bit per recorded tick, newest in bit 0; 1 = read in time
  std::uint32_t samples = 0;  // outcomes recorded, counting up to 31 and staying there

  void addSample(bool success) {
    val = val << 1 | (success ? 1u : 0u);
    if (samples < 31) samples++;
  }
  // Set bits in the history, in percent of 32 (truncating).
  std::int64_t percentSuccess() const { return std::popcount(val) * 100 / 32; }
};

}  // namespace zt::polytick
