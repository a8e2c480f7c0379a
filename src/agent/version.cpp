#include "agent/version.h"

#include "build_info.h"  // ZT_BUILD_VERSION, written at build time

namespace zt::agent {

// ZT_VERSION comes from the build configuration.
std::string_view Version() { return ZT_VERSION; }
std::string_view BuildVersion() { return ZT_BUILD_VERSION; }

}  // namespace zt::agent
