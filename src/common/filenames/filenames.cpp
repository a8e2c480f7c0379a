/*
 * Rewrites path text without touching the file system. ReplacePathPartSlice passes its entries
 * through ReplacePathPart, which swaps the marker for the replacement and hands the joined text to
 * CleanPath. Results are new strings; the inputs stay as they are.
 */
#include "common/filenames/filenames.h"

namespace zt::common {

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::size_t leadingUps = 0;  // ".." elements a relative path keeps at its start
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view e = path.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // Only elements beyond the kept leading ".." can be taken back: "../a/.." drops a and gives
      // "..", while "../.." keeps both. A rooted path has leadingUps 0 throughout, so "/.." gives
      // "/".
      if (parts.size() > leadingUps) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
        leadingUps++;
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); k++) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string ReplacePathPart(const std::string& path, std::string_view marker,
                            std::string_view replacement) {
  const std::size_t at = marker.empty() ? std::string::npos : path.find(marker);
  if (at == std::string::npos) return path;
  std::string joined;
  for (std::string_view e : {std::string_view(path).substr(0, at), replacement,
                             std::string_view(path).substr(at + marker.size())}) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // CleanPath would turn empty text into ".", so a path made of the marker alone, with an empty
  // replacement, is kept empty here.
  return joined.empty() ? "" : CleanPath(joined);
}

std::vector<std::string> ReplacePathPartSlice(const std::vector<std::string>& list,
                                              std::string_view marker,
                                              std::string_view replacement) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const std::string& p : list) out.push_back(ReplacePathPart(p, marker, replacement));
  return out;
}

}  // namespace zt::common
