/*
 * Compares digests rather than values to find instance hosts whose shared credentials differ from
 * the cluster host's. checkCommonCredentials reads each host's credentials and keeps the hosts
 * that differ; setCommonCredentials overwrites the shared keys in those hosts and stores them. The
 * second needs the maps the first has read, because it stores the whole map it was handed, other
 * keys included.
 */
#include "agent/cluster/credentials.h"

#include <cstdint>

#include "log/log.h"
#include "platform/digest/digest.h"

namespace zt::agent {

std::string calculateCommonCredsHash(const std::optional<apiclient::StringMap>& credentials) {
  if (!credentials) return {};
  std::string fed;
  for (std::string_view key : kSharedCredentialKeys) {
    auto it = credentials->find(std::string(key));
    // A missing key feeds '0' alone, while a present but empty value feeds '1' and eight zero
    // bytes.
    if (it == credentials->end()) {
      fed += '0';
      continue;
    }
    fed += '1';
    std::uint64_t len = it->second.size();
    // The length goes in as eight bytes, high byte first: for "ab" that is seven zero bytes, a 2,
    // then the text.
    for (int shift = 56; shift >= 0; shift -= 8) fed += static_cast<char>(len >> shift);
    fed += it->second;
  }
  return digest::Md5(fed);
}

Result<ClusterHosts> checkCommonCredentials(clusterMonitor& m, const ClusterHosts& hosts,
                                            const std::string& digest) {
  ClusterHosts differing;
  for (const auto& [uuid, host] : hosts) {
    auto [credentials, resp, err] = m.hosts->GetCredentials(host.ID, kHostType);
    if (err) {
      log::Warnf("Failed retrieving credentials for host {}({}): {}", host.Name, host.UUID,
                 err.message());
      return {{}, err};
    }
    // A host without credentials has the empty digest, so it differs from any non-empty one and is
    // kept with an empty map for setCommonCredentials to fill.
    if (calculateCommonCredsHash(credentials) == digest) continue;
    apiclient::Host& h = differing[uuid] = host;
    h.Credentials = std::move(credentials).value_or(apiclient::StringMap{});
  }
  return {std::move(differing), {}};
}

Error setCommonCredentials(clusterMonitor& m, ClusterHosts hosts,
                           const apiclient::StringMap& clusterCredentials) {
  for (auto& [uuid, host] : hosts) {
    for (std::string_view k : kSharedCredentialKeys) {
      const std::string key(k);
      if (auto it = clusterCredentials.find(key); it != clusterCredentials.end()) {
        host.Credentials[key] = it->second;
      } else {
        host.Credentials.erase(key);
      }
    }
    if (Error err = m.hosts->SetCredentials(host.ID, kHostType, host.Credentials).err) {
      log::Warnf("Failed setting credentials for host {}({}): {}", host.Name, host.UUID,
                 err.message());
      return err;
    }
    log::Printf("Successfully updated common credentials for host {}({})", host.Name, host.UUID);
  }
  return {};
}

}  // namespace zt::agent
