// The cluster's AWS tags, handed to the tag syncer as host tags. Runs in the monitor's task.
#pragma once

#include <string_view>

#include "agent/cluster/cluster.h"

namespace zt::agent {

// True when "<key>=<value>" makes a valid host tag: key and value non-empty, of ASCII letters,
// digits and ".,:_#-" only.
bool validTag(std::string_view keyEqualsValue);

// When the monitor has a tags queue: lists the cluster's tags and queues the valid ones in AWS
// order, as additions (sent also when there are none), logging each tag skipped and their count.
// A failed listing sets the check-in state "Error" and queues nothing. Waits while the queue is
// full.
void sendClusterTags(clusterMonitor& m, const aws::DBCluster& cluster);

}  // namespace zt::agent
