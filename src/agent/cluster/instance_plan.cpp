#include "agent/cluster/instance_plan.h"

#include <algorithm>

namespace zt::agent {

instancePlan planInstances(std::uint64_t hostId, const aws::DBCluster& cluster,
                           std::vector<aws::DBInstance> listed, const ClusterHosts& clusterHosts) {
  instancePlan plan;
  const std::string clusterId = cluster.DBClusterIdentifier.value_or("");
  for (aws::DBInstance& instance : listed) {
    std::string id = instance.DBInstanceIdentifier.value_or("");
    // An answer whose filter did not apply lists other clusters' instances too.
    if (instance.DBClusterIdentifier.value_or("") != clusterId) {
      plan.leftOut.push_back({std::move(id), false, instance.DBClusterIdentifier.value_or("")});
      continue;
    }
    if (instance.DBInstanceStatus == "creating") {
      plan.leftOut.push_back({std::move(id), true, {}});
      continue;
    }
    // Without its ARN an instance cannot be matched to its host: deleting or registering on
    // such an answer could replace a live host.
    if (instance.DBInstanceArn.value_or("").empty()) {
      plan.withoutArn = std::move(id);
      return plan;
    }
    std::string key = instanceKey(hostId, *instance.DBInstanceArn);
    if (!clusterHosts.contains(key)) plan.added.push_back(key);
    plan.instances.insert_or_assign(std::move(key), std::move(instance));
  }
  const auto isMember = [&](const std::string& name) {
    return std::any_of(cluster.DBClusterMembers.begin(), cluster.DBClusterMembers.end(),
                       [&](const aws::DBClusterMember& member) {
                         return member.DBInstanceIdentifier.value_or("") == name;
                       });
  };
  for (const auto& [uuid, host] : clusterHosts) {
    if (plan.instances.contains(uuid)) continue;
    if (!host.Name.empty() && isMember(host.Name)) {
      plan.held.push_back(host);
    } else {
      plan.deletions.push_back(host);
    }
  }
  return plan;
}

}  // namespace zt::agent
