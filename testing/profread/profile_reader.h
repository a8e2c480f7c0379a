// Reads profiles back for tests with the standard reader, `go tool pprof` (Debian's golang-go).
#pragma once

#include <string>

#include "platform/error/error.h"

namespace zt::profread {

// What `go tool pprof <mode>` (such as "-raw" or "-top") prints for a profile given as its
// bytes (gzip-compressed profile.proto); an error with the reader's output when it fails.
Result<std::string> Pprof(const std::string& profile, const std::string& mode);

}  // namespace zt::profread
