// Reads profiles back for tests with the standard reader, `go tool pprof` (Debian's golang-go).
#pragma once

#include <cstdint>
#include <string>

#include "platform/error/error.h"

namespace zt::profread {

// What `go tool pprof <mode>` (such as "-raw" or "-top") prints for a profile given as its
// bytes (gzip-compressed profile.proto); an error with the reader's output when it fails.
Result<std::string> Pprof(const std::string& profile, const std::string& mode);

// What a profile holds as written, before a reader merges samples of the same stack.
struct Encoded {
  int samples = 0;  // the sample messages
  std::int64_t timeNanos = 0;
  std::int64_t durationNanos = 0;
};

// Decodes the top level of a profile given as its bytes; an error when it is no gzip-compressed
// protocol buffer message.
Result<Encoded> Decode(const std::string& profile);

}  // namespace zt::profread
