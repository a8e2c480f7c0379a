// Percent-encoding in the form AWS signs and parses: every byte except the unreserved characters
// A-Z a-z 0-9 - _ . ~ becomes %XX with upper-case hex digits. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace zt::aws {

// Encodes every byte but the unreserved ones; with keepSlash, "/" stays as it is too.
std::string UriEncode(std::string_view s, bool keepSlash = false);

// Decodes %XX sequences (either case); a "%" not followed by two hex digits stays as it is.
std::string UriDecode(std::string_view s);

}  // namespace zt::aws
