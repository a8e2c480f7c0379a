// Request and reply records of the Amazon DocumentDB management API calls the agent makes, with
// the fields the cluster monitor reads. Every field of a reply may be absent in the reply and is
// then absent here. Plain values; not synchronised.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt::aws {

using Time = std::chrono::system_clock::time_point;

struct DBClusterMember {
  std::optional<std::string> DBInstanceIdentifier;
  std::optional<bool> IsClusterWriter;
};

struct DBCluster {
  std::optional<std::int64_t> BackupRetentionPeriod;
  std::optional<Time> ClusterCreateTime;
  std::optional<std::string> DBClusterArn;
  std::optional<std::string> DBClusterIdentifier;
  std::vector<DBClusterMember> DBClusterMembers;
  std::optional<std::string> DBClusterParameterGroup;
  std::optional<std::string> DBSubnetGroup;
  std::optional<std::string> DbClusterResourceId;
  std::optional<bool> DeletionProtection;
  std::optional<std::string> Endpoint;
  std::optional<std::string> Engine;
  std::optional<std::string> EngineVersion;
  std::optional<std::string> HostedZoneId;
  std::optional<Time> LatestRestorableTime;
  std::optional<std::string> MasterUsername;
  std::optional<bool> MultiAZ;
  std::optional<std::int64_t> Port;
  std::optional<std::string> ReaderEndpoint;
  std::optional<std::string> Status;
  std::optional<bool> StorageEncrypted;
};

// The network address of an instance.
struct Endpoint {
  std::optional<std::string> Address;
  std::optional<std::int64_t> Port;
};

struct DBInstance {
  std::optional<std::string> DBClusterIdentifier;  // the cluster the instance belongs to
  std::optional<std::string> DBInstanceArn;
  std::optional<std::string> DBInstanceIdentifier;
  std::optional<std::string> DBInstanceStatus;
  std::optional<aws::Endpoint> Endpoint;
};

struct Tag {
  std::optional<std::string> Key;
  std::optional<std::string> Value;
};

struct Filter {
  std::string Name;
  std::vector<std::string> Values;
};

struct DescribeDBClustersInput {
  std::optional<std::string> DBClusterIdentifier;
};
struct DescribeDBClustersOutput {
  std::vector<DBCluster> DBClusters;
};

struct DescribeDBInstancesInput {
  std::vector<Filter> Filters;
};
struct DescribeDBInstancesOutput {
  std::vector<DBInstance> DBInstances;
};

struct ListTagsForResourceInput {
  std::string ResourceName;
};
struct ListTagsForResourceOutput {
  std::vector<Tag> TagList;
};

}  // namespace zt::aws
