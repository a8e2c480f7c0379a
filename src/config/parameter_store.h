// Reading options from the AWS Systems Manager Parameter Store.
//
// ParameterStoreClient is the one Parameter Store operation the configuration set needs; the AWS
// layer provides the real client, tests a double. readParameterStore gathers the parameters
// directly below each of a comma-separated list of paths into a map of option name to value.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace zt::config {

// One parameter of a reply; an absent name or value is empty.
struct Parameter {
  std::string Name;
  std::string Value;
};

// One page of a GetParametersByPath reply.
struct GetParametersByPathOutput {
  std::vector<Parameter> Parameters;
  std::string NextToken;  // empty on the last page
};

class ParameterStoreClient {
 public:
  virtual ~ParameterStoreClient() = default;
  // Returns one page of the parameters directly below `path`; `nextToken` is empty for the first
  // page. An empty optional without an error stands for a reply that did not arrive.
  virtual Result<std::optional<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, bool withDecryption, const std::string& nextToken) = 0;
};

// Reads the parameters below each path of `prefixes` (comma-separated; each gets a closing "/"
// unless it has one, so an empty piece reads "/"), secure strings decrypted, page by page. The
// option name is the parameter's name without the path; the first path and page that give a name
// win. On an error returns it with the map gathered so far; a missing reply is "unexpected EOF".
// An empty `prefixes` gives an empty map without a call. The client is used only during the call.
Result<std::map<std::string, std::string>> readParameterStore(ParameterStoreClient& client,
                                                              const std::string& prefixes);

}  // namespace zt::config
