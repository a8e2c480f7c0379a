/*
 * Computes MD5 with OpenSSL's one-shot EVP_Digest; md5Hex spells out the bytes that md5 returns.
 */
#include "agent/cluster/md5.h"

#include <openssl/evp.h>

#include "platform/error/error.h"

namespace zt::agent {

std::string md5(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr)) {
    Panic("MD5 is not available");
  }
  // The length is passed because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string md5Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : md5(data)) {
    // High half first: byte 0x3f becomes "3f".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xf];
  }
  return hex;
}

}  // namespace zt::agent
