// Cleaning of host tags before they are sent to the service.
#pragma once

#include <vector>

#include "apiclient/records.h"

namespace zt::tags {

// Replaces every character of a key or value outside digits, ASCII letters and . , : _ # - by one
// "_", drops the tags whose key is then empty, and keeps one tag per key: the one with the greatest
// value in byte order. The result is sorted by key. Pure and thread-safe.
std::vector<apiclient::Tag> cleanupTagNameValue(const std::vector<apiclient::Tag>& tags);

}  // namespace zt::tags
