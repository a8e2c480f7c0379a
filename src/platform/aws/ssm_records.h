// Request and reply records of the Systems Manager Parameter Store call the configuration set
// makes. Plain values; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zt::aws {

struct Parameter {
  std::optional<std::string> Name;
  std::optional<std::string> Value;  // decrypted when asked for with WithDecryption
};

struct GetParametersByPathInput {
  std::string Path;
  bool WithDecryption = false;
  std::optional<std::string> NextToken;
};

struct GetParametersByPathOutput {
  std::vector<Parameter> Parameters;
  std::optional<std::string> NextToken;
};

}  // namespace zt::aws
