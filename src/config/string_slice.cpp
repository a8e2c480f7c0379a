#include "config/string_slice.h"

#include <fmt/format.h>

namespace zt::config {

Error StringSlice::Set(std::string_view text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma - start);
    if (!piece.empty()) items.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (items.empty()) return Error("empty list");
  items_ = std::move(items);
  return {};
}

std::string StringSlice::String() const { return fmt::format("{}", fmt::join(items_, ",")); }

}  // namespace zt::config
