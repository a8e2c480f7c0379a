// What the cluster monitor tests share: the monitoring service stand-in with a small model of
// its hosts and credentials, a scripted DocumentDB API, and a monitor wired to both with queues
// and a check-in state whose words are recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/cluster/cluster.h"
#include "testing/service/server.h"

namespace zt::agent::test {

using nlohmann::json;

inline constexpr std::uint64_t kClusterId = 17;
inline constexpr std::uint64_t kParentId = 5;
inline constexpr char kClusterArn[] = "arn:aws:rds:eu-west-1:123456789012:cluster:docdb-1";
// How this process's log lines begin, after the time and place.
inline const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";
inline const std::string kInfo = "[INFO] " + kPid;
inline const std::string kWarn = "[WARN] " + kPid;

// The service's hosts: GET /hosts answers "host=<id>" with that host and "(^17 and not 17)" with
// the hosts whose "cluster" is 17, in the order added; credentials are kept per host; a
// registration adds the new hosts (fresh ids from 100) and echoes every entry with status 200;
// DELETE removes the host. Scripted replies per "METHOD /path" take precedence. Every request
// is recorded as "METHOD /path[?query]" below "/api/v2". Thread-safe.
class FakeService {
 public:
  FakeService();

  // The client of the service, token "tok".
  std::shared_ptr<apiclient::Client> client;

  void AddHost(const json& host);
  // A host of type "docdb" below the cluster host, with credentials (null: none stored).
  void AddInstanceHost(std::uint64_t id, const std::string& uuid, const std::string& name,
                       const json& credentials);
  void SetCredentials(std::uint64_t id, const json& credentials);
  json Credentials(std::uint64_t id);
  std::vector<std::uint64_t> HostIds();

  // Answers "METHOD /path" (below "/api/v2", without query) with reply from now on.
  void Script(const std::string& methodAndPath, service::Reply reply);
  void Unscript(const std::string& methodAndPath);

  std::vector<std::string> Calls();
  std::vector<service::Request> Requests() { return server_.Requests(); }
  // The body of the last request to "METHOD /path", parsed.
  json LastBody(const std::string& methodAndPath);

 private:
  service::Reply answer(const service::Request& req);

  service::Server server_;
  std::mutex mu_;
  std::vector<json> hosts_;                         // guarded by mu_
  std::map<std::uint64_t, json> credentials_;       // guarded by mu_
  std::map<std::string, service::Reply> scripted_;  // guarded by mu_
  std::uint64_t nextId_ = 100;                      // guarded by mu_
};

// A DocumentDB API that answers what the test sets and records each call as text:
// "DescribeDBClusters <id>", "DescribeDBInstances <filter>=<values,...>",
// "ListTagsForResource <arn>". Thread-safe.
class ScriptedDocdb final : public aws::docdbService {
 public:
  void SetClusters(Result<aws::DescribeDBClustersOutput> r);
  void SetInstances(Result<aws::DescribeDBInstancesOutput> r);
  void SetTags(Result<aws::ListTagsForResourceOutput> r);
  std::vector<std::string> Calls();

  Result<aws::DescribeDBClustersOutput> DescribeDBClusters(
      const aws::DescribeDBClustersInput& in) override;
  Result<aws::DescribeDBInstancesOutput> DescribeDBInstances(
      const aws::DescribeDBInstancesInput& in) override;
  Result<aws::ListTagsForResourceOutput> ListTagsForResource(
      const aws::ListTagsForResourceInput& in) override;

 private:
  std::mutex mu_;
  Result<aws::DescribeDBClustersOutput> clusters_;    // guarded by mu_
  Result<aws::DescribeDBInstancesOutput> instances_;  // guarded by mu_
  Result<aws::ListTagsForResourceOutput> tags_;       // guarded by mu_
  std::vector<std::string> calls_;                    // guarded by mu_
};

// Hands out the one ScriptedDocdb and records the regions asked for; an error when set.
class ScriptedResolver final : public aws::docdbResolver {
 public:
  explicit ScriptedResolver(std::shared_ptr<ScriptedDocdb> docdb) : docdb_(std::move(docdb)) {}
  Result<std::shared_ptr<aws::docdbService>> Resolve(const std::string& region) override;
  void Fail(Error err);
  std::vector<std::string> Regions();

 private:
  std::shared_ptr<ScriptedDocdb> docdb_;
  std::mutex mu_;
  Error err_;                         // guarded by mu_
  std::vector<std::string> regions_;  // guarded by mu_
};

// A cluster "docdb-1" with the ARN of kClusterArn and the status.
aws::DBCluster Cluster(const std::string& status);
// An instance of the cluster "docdb-1": ARN "arn:aws:rds:eu-west-1:123456789012:db:<id>", endpoint
// "<id>.example":27017 unless told otherwise.
aws::DBInstance Instance(const std::string& id, const std::string& status = "available",
                         bool endpoint = true);
// The UUID of the instance's host.
std::string KeyOf(const std::string& instanceId);

// The words a check-in state stored, in order.
class StateWords {
 public:
  explicit StateWords(std::shared_ptr<checkin::State> state);
  std::vector<std::string> Take();

 private:
  std::mutex mu_;
  std::vector<std::string> words_;  // guarded by mu_
};

// The values a queue holds now, taken out.
template <class T>
std::vector<T> Drain(runtime::Chan<T>& ch) {
  std::vector<T> out;
  while (auto v = ch.try_recv().value) out.push_back(std::move(*v));
  return out;
}

// A monitor of cluster host 17 (parent 5, "linux"/"amd64") over the fake service and the
// scripted DocumentDB, with all three queues; the cluster host's credentials hold kClusterArn,
// "user" and "pass". Cycles run in the calling thread.
class Harness {
 public:
  explicit Harness(const std::string& stateName);

  // startPolling once, then one cycle; false when the cycle ended the loop.
  bool Cycle();

  FakeService svc;
  std::shared_ptr<ScriptedDocdb> docdb = std::make_shared<ScriptedDocdb>();
  std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>(docdb);
  clusterMonitor m;
  std::optional<pollState> s;
  std::unique_ptr<StateWords> words;
};

}  // namespace zt::agent::test
