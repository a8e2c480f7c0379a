// The program's version, fixed when the build is configured, and its one-line build description,
// written at build time.
// The build description reads "<UTC build time> <compiler>-<compiler version> <source revision>",
// the revision being "unknown" for a build outside a git work tree.
#pragma once

#include <string_view>

namespace zt::agent {

std::string_view Version();
std::string_view BuildVersion();

}  // namespace zt::agent
