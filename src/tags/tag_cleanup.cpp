#include "tags/tag_cleanup.h"

#include <re2/re2.h>

#include <map>
#include <string>

#include "apiclient/json_wire.h"

namespace zt::tags {

std::vector<apiclient::Tag> cleanupTagNameValue(const std::vector<apiclient::Tag>& tags) {
  static const RE2* outside = new RE2("[^0-9A-Za-z.,:_#-]");  // never destroyed; RE2 is
                                                              // thread-safe
  std::map<std::string, std::string> kept;
  for (const apiclient::Tag& tag : tags) {
    // A byte that is no UTF-8 counts as one character outside the set.
    std::string key = apiclient::ScrubUtf8(tag.Key);
    std::string value = apiclient::ScrubUtf8(tag.Value);
    RE2::GlobalReplace(&key, *outside, "_");
    RE2::GlobalReplace(&value, *outside, "_");
    if (key.empty()) continue;
    auto [it, fresh] = kept.try_emplace(std::move(key), value);
    if (!fresh && value >= it->second) it->second = std::move(value);
  }
  std::vector<apiclient::Tag> out;
  out.reserve(kept.size());
  for (auto& [key, value] : kept) out.push_back({key, value});
  return out;
}

}  // namespace zt::tags
