// The database credentials shared by the cluster host and its instance hosts: their digest, the
// hosts whose copy differs, and the copying. Runs in the monitor's task. Credential values are
// never logged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "agent/cluster/cluster.h"

namespace zt::agent {

// The shared keys, in digest order. Other keys ("arn", an instance's "host" and "port") stay
// where they are.
inline constexpr std::array<std::string_view, 4> kSharedCredentialKeys = {"user", "pass",
                                                                          "sslEnabled", "sslKey"};

// MD5 of the shared keys' values in order, each fed with a presence mark and, when present, its
// length, so that neither value boundaries nor a missing key against an empty one can collide.
// The empty text (no digest) for missing credentials.
std::string calculateCommonCredsHash(const std::optional<apiclient::StringMap>& credentials);

// Reads every cluster host's "docdb" credentials and returns the hosts (with them in
// Credentials) whose digest differs from `digest`. The first failed read ends the check with
// its error.
Result<ClusterHosts> checkCommonCredentials(clusterMonitor& m, const ClusterHosts& hosts,
                                            const std::string& digest);

// Writes the cluster's shared keys into each host's credentials (a key the cluster lacks is
// removed) and stores them; the first failed write ends with its error.
Error setCommonCredentials(clusterMonitor& m, ClusterHosts hosts,
                           const apiclient::StringMap& clusterCredentials);

}  // namespace zt::agent
