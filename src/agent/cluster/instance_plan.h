// The choice a cycle makes between the instances AWS lists and the instance hosts the service
// has: which instances count (and which of them are new), which hosts go, and which hosts are
// kept although their instance is missing from the list. A pure function of its inputs: no
// calls, no log; the cycle logs and acts on the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/cluster/cluster.h"

namespace zt::agent {

// A listed instance the plan leaves out.
struct leftOutInstance {
  std::string id;       // its DBInstanceIdentifier
  bool creating;        // being created; otherwise it belongs to another cluster
  std::string cluster;  // the cluster it names (for another cluster's instance)
};

struct instancePlan {
  Instances instances;                   // by instance key: the cluster's instances that count
  std::vector<leftOutInstance> leftOut;  // in the list's order
  std::vector<std::string> added;        // keys of counted instances without a host, in order
  std::vector<apiclient::Host> deletions;
  // Hosts whose instance is missing from the list while the cluster record still lists it
  // (the host's name) as a member: kept.
  std::vector<apiclient::Host> held;
  // The identifier of an instance without ARN: the answer cannot be matched to hosts, and
  // nothing may be registered or deleted on it.
  std::optional<std::string> withoutArn;
};

// The plan for the instances listed for the cluster (its record from the same cycle) against
// the hosts below cluster host hostId. An instance counts when it names the cluster as its own
// and is not being created; a host goes when no counted instance has its UUID and the cluster
// record does not list its name among the cluster's members.
instancePlan planInstances(std::uint64_t hostId, const aws::DBCluster& cluster,
                           std::vector<aws::DBInstance> listed, const ClusterHosts& clusterHosts);

}  // namespace zt::agent
