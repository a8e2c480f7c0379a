// WirePrinter: tells, in lines a person can follow, what the service stand-in receives from an
// agent and what it answered: host reads and lists, registrations, deletions, credentials read and
// written, events, variables, tags, check-ins with their task list, configuration fetches and
// reports; anything else as its method and path.
//
// Values of secret credentials (keys naming a password, key, secret or token) and of sensitive
// options are masked. The printer remembers what earlier requests showed (host names, the cluster
// host's credentials, the variables last sent per host) to say what a request changes, such as
// whether written credentials now carry the cluster host's shared values. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/service/server.h"

namespace zt::testing {

class WirePrinter {
 public:
  // `clusterHostId`: the host whose "docdb" credentials the instance hosts share.
  explicit WirePrinter(std::uint64_t clusterHostId) : clusterHostId_(clusterHostId) {}

  // The lines (without line breaks) that describe one request and the reply it got.
  std::vector<std::string> Describe(const service::Request& request, const service::Reply& reply);

 private:
  using Json = nlohmann::json;
  using Lines = std::vector<std::string>;

  Lines describe(const service::Request& r, const std::string& path, const Json& sent,
                 const Json& answer);
  Lines hostList(const std::string& query, const Json& answer);
  Lines credentials(const service::Request& r, std::uint64_t id, const Json& sent,
                    const Json& answer);
  Lines registration(const Json& sent, const Json& answer);
  Lines variables(std::uint64_t id, const Json& sent);
  // "42 (prod)", or "42" for a host not seen yet.
  std::string host(std::uint64_t id) const;
  void learn(const Json& hostRecord);

  const std::uint64_t clusterHostId_;
  mutable std::mutex mu_;
  std::map<std::uint64_t, std::string> names_;                             // guarded by mu_
  Json clusterCredentials_;                                                // guarded by mu_
  std::map<std::uint64_t, std::map<std::string, std::string>> variables_;  // guarded by mu_
};

// Whether a credential or option of this name holds a secret: its lower-case name contains
// "pass", "key", "secret" or "token".
bool IsSecretName(const std::string& name);

}  // namespace zt::testing
