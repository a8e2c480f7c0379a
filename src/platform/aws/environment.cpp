/*
 * Copies the process's variables into a map once; lookups then read that copy, so a later change
 * to the environment goes unseen.
 */
#include "platform/aws/environment.h"

#include <unistd.h>

#include <string_view>

namespace zt::aws {

Environment Environment::Process() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first entry when a name occurs twice.
    vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return Environment(std::move(vars));
}

std::string Environment::Get(const std::string& name) const {
  auto it = vars_.find(name);
  return it == vars_.end() ? std::string() : it->second;
}

}  // namespace zt::aws
