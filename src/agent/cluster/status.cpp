/*
 * Reports a change of the cluster's status since the previous record and tells the caller whether
 * the cluster is ready. The change is reported before readiness is judged, so a move into
 * "deleting" still produces its event although the result is false.
 */
#include "agent/cluster/status.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "agent/cluster/registrar.h"
#include "log/log.h"

namespace zt::agent {
namespace {

constexpr std::array<std::string_view, 6> kNotReady = {
    "creating",  "deleting",         "renaming",
    "modifying", "migration-failed", "inaccessible-encryption-credentials"};

}  // namespace

bool checkClusterStatus(clusterMonitor& m, const aws::DBCluster& cluster,
                        const std::optional<aws::DBCluster>& previous) {
  const std::string status = cluster.Status.value_or("");
  // Without a previous record there is nothing to compare, so no event is sent.
  if (previous && m.events) {
    const std::string before = previous->Status.value_or("");
    if (before != status) {
      std::string message = fmt::format("Cluster status changed from {} to {}", before, status);
      log::Printf("{}", message);
      m.events->send(event(m.hostID, "DocumentDB cluster status changed", "info", message));
    }
  }
  // Any status outside kNotReady counts as ready, an absent one included.
  return std::find(kNotReady.begin(), kNotReady.end(), status) == kNotReady.end();
}

}  // namespace zt::agent
