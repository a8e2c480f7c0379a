// Environment: the environment variables the AWS layer reads, as a snapshot, so that the chains
// can be given any environment (the process's, or a test's). Immutable after construction;
// thread-safe.
#pragma once

#include <map>
#include <string>

namespace zt::aws {

class Environment {
 public:
  Environment() = default;  // no variables
  explicit Environment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}

  // The process's environment at this moment.
  static Environment Process();

  // The variable's value; empty when unset.
  std::string Get(const std::string& name) const;

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace zt::aws
