/*
 * Turns comma-separated text into a list and back: "a,,b" is stored as a and b, and reads back as
 * "a,b".
 */
#include "config/string_slice.h"

#include <fmt/format.h>

#include "platform/text/text.h"

namespace zt::config {

Error StringSlice::Set(std::string_view text) {
  std::vector<std::string> items;
  for (const std::string_view piece : text::Split(text, ',')) {
    if (!piece.empty()) items.emplace_back(piece);
  }
  if (items.empty()) return Error("empty list");
  items_ = std::move(items);
  return {};
}

std::string StringSlice::String() const { return fmt::format("{}", fmt::join(items_, ",")); }

}  // namespace zt::config
