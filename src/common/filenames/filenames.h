// Path helpers for configured file names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zt::common {

// Lexical cleaning of a slash-separated path: repeated "/" collapsed, "." elements dropped, ".."
// resolved against the element before it (and dropped at the root), no trailing "/"; "." when
// nothing is left.
std::string CleanPath(std::string_view path);

// Replaces the first occurrence of `marker` in `path`: the part before it, `replacement` and the
// part after it are joined as path elements with "/" (empty ones skipped) and cleaned. `path` is
// returned unchanged when `marker` is empty or absent.
//   ReplacePathPart("unix://{RUNDIR}/a", "{RUNDIR}", "/var/run/x") == "unix:/var/run/x/a"
std::string ReplacePathPart(const std::string& path, std::string_view marker,
                            std::string_view replacement);

// ReplacePathPart applied to every entry.
std::vector<std::string> ReplacePathPartSlice(const std::vector<std::string>& list,
                                              std::string_view marker,
                                              std::string_view replacement);

}  // namespace zt::common
