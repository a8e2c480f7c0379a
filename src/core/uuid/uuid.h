// Random identifiers for events and check-ins.
#pragma once

#include <cstddef>
#include <string>

namespace zt::uuid {

// `length` bytes from the operating system's cryptographic random source as lower-case hex, two
// characters per byte (32 characters by default, no dashes). A failure of the random source is
// ignored: bytes it did not deliver stay zero.
std::string Rand(std::size_t length = 16);

}  // namespace zt::uuid
