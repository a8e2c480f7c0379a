// StringSlice: an option value holding a list of strings, set from comma-separated text.
//
// Setting splits the text at every "," and drops the empty pieces (spaces are kept); the result
// replaces the whole list. Text with no piece left fails with "empty list" and changes nothing.
// The text form joins the list with ",". Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/flag/value.h"

namespace zt::config {

class StringSlice : public flag::Value {
 public:
  StringSlice() = default;
  explicit StringSlice(std::vector<std::string> items) : items_(std::move(items)) {}

  Error Set(std::string_view text) override;
  std::string String() const override;

  std::vector<std::string>& items() { return items_; }
  const std::vector<std::string>& items() const { return items_; }

 private:
  std::vector<std::string> items_;
};

}  // namespace zt::config
