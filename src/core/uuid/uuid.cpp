/*
 * Draws random bytes, then spells each one as two hex digits.
 */
#include "core/uuid/uuid.h"

#include <sys/random.h>

#include <vector>

#include "platform/os/os.h"

namespace zt::uuid {

std::string Rand(std::size_t length) {
  std::vector<unsigned char> bytes(length, 0);
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each pass requests the remainder behind
  // those already received.
  while (got < length) {
    const ssize_t n =
        os::RetryEINTR([&] { return getrandom(bytes.data() + got, length - got, 0); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string out(2 * length, '0');
  for (std::size_t i = 0; i < length; i++) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 15];
  }
  return out;
}

}  // namespace zt::uuid
