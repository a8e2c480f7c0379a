// The cluster's properties as variables of the cluster host ("docdb.*" names), queued for the
// variables sender. Runs in the monitor's task.
#pragma once

#include "agent/cluster/cluster.h"

namespace zt::agent {

// The variables of the cluster: its fields as text (absent ones as "", 0, false or the zero
// time), "docdb.DBClusterMembers" (identifiers joined with ", ") and "docdb.DBClusterWriter"
// (missing when no member writes).
apiclient::StringMap clusterVars(const aws::DBCluster& cluster);

// Queues clusterVars(cluster) when the monitor has a vars queue; waits while it is full.
void sendClusterVars(clusterMonitor& m, const aws::DBCluster& cluster);

}  // namespace zt::agent
