#include "agent/version.h"

namespace zt::agent {

// ZT_VERSION and ZT_BUILD_VERSION come from the build.
std::string_view Version() { return ZT_VERSION; }
std::string_view BuildVersion() { return ZT_BUILD_VERSION; }

}  // namespace zt::agent
