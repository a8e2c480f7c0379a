/*
 * Expands a chosen preset into option values; Set admits only known names, so get can look the
 * selection up directly.
 */
#include "config/bundle.h"

namespace zt::config {

Error bundle::Set(std::string_view preset) {
  if (!options_.contains(std::string(preset))) {
    return Error("invalid bundle value " + std::string(preset));
  }
  selected_ = preset;
  return {};
}

std::map<std::string, std::string> bundle::get() const {
  std::map<std::string, std::string> values;
  if (!isSet()) return values;
  for (const std::string& entry : options_.at(selected_)) {
    // Only the first "=" splits, so "a=b=c" gives a the value "b=c". A later entry of the same
    // name replaces an earlier one.
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      values[entry] = "true";
    } else {
      values[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  return values;
}

}  // namespace zt::config
