// One-shot digests of bytes, and their hexadecimal form. The algorithms are fetched from OpenSSL
// once: its EVP_md5() and EVP_sha256() look an algorithm up by name on every use, which costs
// more than hashing a short text. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::digest {

std::string Md5(std::string_view data);     // the 16 digest bytes (keys and fingerprints only)
std::string Sha256(std::string_view data);  // the 32 digest bytes

// Two lower-case hexadecimal digits a byte.
std::string Hex(std::string_view bytes);

// The four bytes from `at` as a big-endian number; `bytes` holds at least at + 4.
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at);

}  // namespace zt::digest
