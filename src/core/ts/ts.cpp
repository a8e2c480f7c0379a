#include "core/ts/ts.h"

#include <openssl/evp.h>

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
  const unsigned char in[4] = {static_cast<unsigned char>(v >> 24),
                               static_cast<unsigned char>(v >> 16),
                               static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(in, sizeof in, md, &len, EVP_md5(), nullptr)) Panic("MD5 is not available");
  const std::uint32_t h = std::uint32_t{md[0]} << 24 | std::uint32_t{md[1]} << 16 |
                          std::uint32_t{md[2]} << 8 | std::uint32_t{md[3]};
  return t + h % n;
}

}  // namespace zt::ts
