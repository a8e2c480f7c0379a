// bundle: the value of a bundle option, which selects one of several presets, each preset standing
// for several option values.
//
// A preset is a list of entries "name=value", or a bare "name" standing for "name=true". Setting
// the value selects the preset of that name; a name that is no preset fails with
// "invalid bundle value <name>" and changes nothing. The text form is the selected preset's name,
// empty while none is selected. Not thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/flag/value.h"

namespace zt::config {

class bundle : public flag::Value {
 public:
  explicit bundle(std::map<std::string, std::vector<std::string>> options)
      : options_(std::move(options)) {}

  Error Set(std::string_view preset) override;
  std::string String() const override { return selected_; }

  // Whether a preset is selected.
  bool isSet() const { return !selected_.empty(); }
  // The option values of the selected preset, name to value text; empty when none is selected.
  std::map<std::string, std::string> get() const;

 private:
  std::map<std::string, std::vector<std::string>> options_;  // preset name to entries
  std::string selected_;
};

}  // namespace zt::config
