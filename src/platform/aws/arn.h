// Amazon Resource Names: "arn:" partition ":" service ":" region ":" account ":" resource, where
// the resource may itself hold ":". Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::aws {

struct Arn {
  std::string partition;
  std::string service;
  std::string region;
  std::string account;
  std::string resource;

  // The standard text form, the inverse of ParseArn.
  std::string String() const;

  friend bool operator==(const Arn&, const Arn&) = default;
};

// Splits an ARN into its fields. Fields may be empty (some services leave region or account
// out); errors: "arn: invalid prefix" when the text does not begin with "arn:", "arn: not enough
// sections" when fewer than six ":"-separated sections are present.
Result<Arn> ParseArn(std::string_view text);

}  // namespace zt::aws
