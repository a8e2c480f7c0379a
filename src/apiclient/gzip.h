// gzip compression of request bodies.
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::apiclient {

// One gzip member holding `data`, compressed at `level` (-1: the compressor's default, 0 to 9).
zt::Result<std::string> Gzip(std::string_view data, int level);

}  // namespace zt::apiclient
