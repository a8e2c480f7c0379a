// Instance hosts: registration of the cluster's instances as hosts below the cluster host, with
// their query-capture and metrics agents, and deletion of the hosts whose instance has gone.
// Failures go to the log, the monitor's check-in state and, for registration, an event. Runs in
// the monitor's task.
#pragma once

#include <cstdint>
#include <string>

#include "agent/cluster/cluster.h"

namespace zt::agent {

// Registers all instances in one call: the known ones as the service has them, without agents;
// the new ones (those with an endpoint) with their agents and the cluster host's shared
// credentials. Results are matched to the entries by position.
void registerClusterHosts(clusterMonitor& m, const Instances& instances,
                          const ClusterHosts& clusterHosts, const apiclient::Host& clusterHost,
                          const apiclient::Host& parentHost);

// Deletes the host; a failure is a warning, retried by the next cycle.
void deleteClusterHost(clusterMonitor& m, const apiclient::Host& host);

// An event of the host, starting now, with a fresh UUID.
apiclient::Event event(std::uint64_t hostId, std::string type, std::string level,
                       std::string message);

}  // namespace zt::agent
