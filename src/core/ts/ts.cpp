/*
 * Converts between the wall clock and 32-bit seconds, and picks repeatable times by hashing.
 */
#include "core/ts/ts.h"

#include "platform/digest/digest.h"
#include "platform/error/error.h"

namespace zt::ts {

Ts Now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<Ts>(s.count());
}

std::chrono::system_clock::time_point Time(Ts t) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(t));
}

Ts RandomlyWithinNext(Ts t, std::uint32_t n, std::optional<std::uint32_t> extra) {
  if (n == 0) Panic("RandomlyWithinNext: n must be above 0");
  const std::uint32_t v = t + extra.value_or(0);
  // Shifting the bytes out, highest first, makes the digest independent of the machine's byte
  // order.
  const char in[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                      static_cast<char>(v >> 8), static_cast<char>(v)};
  const std::uint32_t h = digest::BigEndian32(digest::Md5(std::string_view(in, sizeof in)), 0);
  // With h = 130 and n = 60 the result is t + 10.
  return t + h % n;
}

}  // namespace zt::ts
