// The cluster's status: a change becomes an event, and a transitional or failed status keeps
// the cycle from going on. Runs in the monitor's task.
#pragma once

#include <optional>

#include "agent/cluster/cluster.h"

namespace zt::agent {

// True when the cluster is ready for the rest of the cycle: its status is none of "creating",
// "deleting", "renaming", "modifying", "migration-failed", "inaccessible-encryption-credentials"
// (compared exactly). A status that differs from the previous cycle's is logged and queued as a
// "DocumentDB cluster status changed" event (only when the monitor has an events queue; the
// first cycle has no previous cluster). Waits while the events queue is full.
bool checkClusterStatus(clusterMonitor& m, const aws::DBCluster& cluster,
                        const std::optional<aws::DBCluster>& previous);

}  // namespace zt::agent
