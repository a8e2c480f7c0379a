// A DocumentDB cluster as the two stand-ins hold it. Inventory is the service's side: the cluster
// host 42 below host 7, its instance hosts, and everyone's "docdb" credentials, answering the
// cluster monitor's calls the way the service does. ClusterRecord and InstanceRecord are the
// AWS side: the records to give the AWS stand-in's "state" command.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/service/server.h"

namespace zt::testing {

inline constexpr std::uint64_t kClusterHostId = 42;
inline constexpr std::uint64_t kParentHostId = 7;
// The cluster "prod" in us-east-1, as the cluster host's credentials name it.
inline constexpr char kClusterArn[] = "arn:aws:rds:us-east-1:123456789012:cluster:prod";
// The cluster's password in the cluster host's credentials.
inline constexpr char kClusterPassword[] = "Pa55-w0rd-never-logged";

// "arn:aws:rds:us-east-1:123456789012:db:<name>"
std::string InstanceArn(const std::string& name);
// The UUID the agent gives the host of the instance <name> of cluster host 42: the hex MD5 of
// "docdb/42/" and the instance's ARN.
std::string InstanceKey(const std::string& name);
// An instance of "prod" with its ARN and the endpoint "<name>.docdb.local":27017, and every other
// member that AWS returns for a DocumentDB instance.
nlohmann::json InstanceRecord(const std::string& name, const std::string& status = "available");
// The cluster "prod" with kClusterArn, the status and these members, the first one the writer, and
// every other member that AWS returns for a DocumentDB cluster.
nlohmann::json ClusterRecord(const std::string& status, const std::vector<std::string>& members);

// Thread-safe.
class Inventory {
 public:
  Inventory();

  // Another cluster host below host 7, named `name`, its "docdb" credentials those of host 42
  // with the cluster's ARN.
  void AddClusterHost(std::uint64_t id, const std::string& name, const std::string& arn);
  // An instance host below the cluster host.
  void AddInstanceHost(std::uint64_t id, const std::string& uuid, const std::string& name,
                       const nlohmann::json& credentials);
  void SetCredentials(std::uint64_t id, const nlohmann::json& credentials);
  nlohmann::json Credentials(std::uint64_t id);
  bool Has(std::uint64_t id);

  // The handler of the service stand-in: host reads and lists, registrations, credentials and
  // deletions as the service does them; any other write is answered without a body.
  service::Reply Answer(const service::Request& r);

 private:
  // The host of that id, or the hosts below a cluster host for a filter naming it.
  service::Reply list(const std::string& host);
  service::Reply enroll(const std::string& body);

  std::mutex mu_;
  std::map<std::uint64_t, nlohmann::json> hosts_;        // guarded by mu_
  std::map<std::uint64_t, nlohmann::json> credentials_;  // guarded by mu_
  std::uint64_t nextId_ = 1000;                          // guarded by mu_
};

}  // namespace zt::testing
