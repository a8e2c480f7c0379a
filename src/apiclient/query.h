// The query string of an API address.
// Pure and thread-safe.
#pragma once

#include <string>

#include "apiclient/records.h"

namespace zt::apiclient {

// "" for an empty map; otherwise "?" and the pairs "key=value" joined by "&", keys in ascending
// byte order, keys and values escaped as in an HTML form: letters, digits and "-_.~" as they
// are, a space as "+", every other byte as "%" and two upper-case hexadecimal digits.
std::string buildQueryString(const StringMap& query);

}  // namespace zt::apiclient
