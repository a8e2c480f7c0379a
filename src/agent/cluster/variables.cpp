/*
 * Turns a cluster description into a flat map of "docdb.*" strings and queues it for sending. The
 * scalar fields fill the map first, with a default for an absent one; a pass over the members then
 * adds the joined list and the writer. Nothing is kept between calls.
 */
#include "agent/cluster/variables.h"

#include <fmt/chrono.h>

#include <ctime>

namespace zt::agent {
namespace {

// RFC 3339 in UTC, whole seconds; an absent time is the zero time.
std::string timeText(const std::optional<aws::Time>& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  // floor rounds towards the past, also before 1970, where a plain cast would round up: -0.5 s
  // becomes -1, not 0.
  const std::time_t secs = std::chrono::floor<std::chrono::seconds>(*t).time_since_epoch().count();
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(secs));
}

std::string flagText(const std::optional<bool>& b) { return b.value_or(false) ? "true" : "false"; }

}  // namespace

apiclient::StringMap clusterVars(const aws::DBCluster& c) {
  apiclient::StringMap vars = {
      {"docdb.BackupRetentionPeriod", std::to_string(c.BackupRetentionPeriod.value_or(0))},
      {"docdb.ClusterCreateTime", timeText(c.ClusterCreateTime)},
      {"docdb.DBClusterArn", c.DBClusterArn.value_or("")},
      {"docdb.DBClusterIdentifier", c.DBClusterIdentifier.value_or("")},
      {"docdb.DBClusterParameterGroup", c.DBClusterParameterGroup.value_or("")},
      {"docdb.DBSubnetGroup", c.DBSubnetGroup.value_or("")},
      {"docdb.DbClusterResourceId", c.DbClusterResourceId.value_or("")},
      {"docdb.DeletionProtection", flagText(c.DeletionProtection)},
      {"docdb.Endpoint", c.Endpoint.value_or("")},
      {"docdb.Engine", c.Engine.value_or("")},
      {"docdb.EngineVersion", c.EngineVersion.value_or("")},
      {"docdb.HostedZoneId", c.HostedZoneId.value_or("")},
      {"docdb.LatestRestorableTime", timeText(c.LatestRestorableTime)},
      {"docdb.MasterUsername", c.MasterUsername.value_or("")},
      {"docdb.MultiAZ", flagText(c.MultiAZ)},
      {"docdb.Port", std::to_string(c.Port.value_or(0))},
      {"docdb.ReaderEndpoint", c.ReaderEndpoint.value_or("")},
      {"docdb.Status", c.Status.value_or("")},
      {"docdb.StorageEncrypted", flagText(c.StorageEncrypted)},
  };
  std::string members;
  for (const aws::DBClusterMember& member : c.DBClusterMembers) {
    const std::string id = member.DBInstanceIdentifier.value_or("");
    members += id + ", ";
    // Should several members be marked as writer, the last one in the list wins.
    if (member.IsClusterWriter.value_or(false)) vars["docdb.DBClusterWriter"] = id;
  }
  // Cuts the trailing separator: "a, b, " has its last other character at 3, so erasing from 4
  // leaves "a, b". With no members the search gives npos, npos + 1 is 0, and the empty string
  // stays empty.
  members.erase(members.find_last_not_of(", ") + 1);
  vars["docdb.DBClusterMembers"] = members;
  return vars;
}

void sendClusterVars(clusterMonitor& m, const aws::DBCluster& cluster) {
  if (m.vars) m.vars->send(clusterVars(cluster));
}

}  // namespace zt::agent
