// MD5 digests for the monitor's keys and fingerprints (not for security). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zt::agent {

// The 16 digest bytes of data.
std::string md5(std::string_view data);

// The digest as 32 lower-case hexadecimal digits.
std::string md5Hex(std::string_view data);

}  // namespace zt::agent
