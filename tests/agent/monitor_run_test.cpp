// Runs the whole agent against the service stand-in, holding a small inventory, and the AWS
// stand-in, holding a scripted DocumentDB cluster: what the service sees on the wire while the
// agent keeps it in line with the cluster, and how a fatal cycle error stops the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/agentproc/agent_process.h"
#include "testing/aws/aws_standin.h"
#include "testing/peers/process.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kArn[] = "arn:aws:rds:us-east-1:123456789012:cluster:prod";
constexpr char kPass[] = "Pa55-w0rd-never-logged";
constexpr char kAwsSecret[] = "aws/secret+never+logged";
constexpr char kToken[] = "api-token-never-logged";

std::string instanceArn(const std::string& name) {
  return "arn:aws:rds:us-east-1:123456789012:db:" + name;
}

// The key the agent gives an instance of cluster host 42.
std::string instanceKey(const std::string& name) {
  const std::string text = "docdb/42/" + instanceArn(name);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; i++) out += {hex[md[i] >> 4], hex[md[i] & 15]};
  return out;
}

Json instance(const std::string& name, const std::string& status = "available") {
  return {{"DBInstanceIdentifier", name},
          {"DBInstanceArn", instanceArn(name)},
          {"DBInstanceStatus", status},
          {"DBClusterIdentifier", "prod"},
          {"Endpoint", {{"Address", name + ".docdb.local"}, {"Port", 27017}}}};
}

Json cluster(const std::string& status) {
  return {{"DBClusterIdentifier", "prod"},
          {"DBClusterArn", kArn},
          {"Status", status},
          {"Engine", "docdb"},
          {"Port", 27017},
          {"DBClusterMembers",
           Json::array({{{"DBInstanceIdentifier", "prod-1"}, {"IsClusterWriter", true}},
                        {{"DBInstanceIdentifier", "prod-2"}, {"IsClusterWriter", false}}})}};
}

// The service's side: the cluster host 42 below host 7, its instance hosts, and everyone's
// "docdb" credentials. Answers the agent's calls the way the service does. Thread-safe.
class Inventory {
 public:
  Inventory() {
    hosts_[7] = {{"id", 7},      {"uuid", "parent"}, {"name", "vm"},
                 {"type", "os"}, {"os", "linux"},    {"arch", "x86_64"}};
    hosts_[42] = {
        {"id", 42}, {"uuid", "cluster"}, {"name", "prod"}, {"type", "docdb"}, {"parent", 7}};
    credentials_[42] = {{"arn", kArn}, {"user", "admin"}, {"pass", kPass}};
  }

  // An instance host below the cluster host.
  void AddInstanceHost(std::uint64_t id, const std::string& uuid, const std::string& name,
                       const Json& credentials) {
    std::lock_guard lock(mu_);
    hosts_[id] = {{"id", id},        {"uuid", uuid}, {"name", name},
                  {"type", "docdb"}, {"parent", 7},  {"cluster", 42}};
    credentials_[id] = credentials;
  }
  void SetCredentials(std::uint64_t id, const Json& credentials) {
    std::lock_guard lock(mu_);
    credentials_[id] = credentials;
  }
  Json Credentials(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return credentials_[id];
  }
  bool Has(std::uint64_t id) {
    std::lock_guard lock(mu_);
    return hosts_.contains(id);
  }

  zt::service::Reply Answer(const zt::service::Request& r) {
    std::lock_guard lock(mu_);
    const std::string v2 = "/api/v2";
    if (!r.path.starts_with(v2)) return {.status = 404};
    const std::string path = r.path.substr(v2.size());
    const std::string credsSuffix = "/credentials";
    if (r.method == "GET" && path == "/hosts") return list(r.query);
    if (r.method == "PUT" && path == "/hosts" && r.query == "multi=true") return enroll(r.body);
    if (path.starts_with("/hosts/") && path.ends_with(credsSuffix)) {
      const std::uint64_t id = std::stoull(path.substr(7));
      if (r.method == "GET") return {.body = credentials_[id].dump()};
      credentials_[id] = Json::parse(r.body);
      return {.body = "{}"};
    }
    if (r.method == "DELETE" && path.starts_with("/hosts/")) {
      hosts_.erase(std::stoull(path.substr(7)));
      return {.body = "{}"};
    }
    return {.body = "{}"};
  }

 private:
  static std::string param(const std::string& query, const std::string& name) {
    for (std::size_t at = 0; at <= query.size();) {
      std::size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      std::string kv = query.substr(at, end - at);
      if (kv.starts_with(name + "=")) return kv.substr(name.size() + 1);
      at = end + 1;
    }
    return "";
  }

  zt::service::Reply list(const std::string& query) {
    Json data = Json::array();
    const std::string host = param(query, "host");
    if (host == "42" || host == "7") {
      data.push_back(hosts_[std::stoull(host)]);
    } else if (host.find("42") != std::string::npos) {  // the hosts below the cluster host
      for (auto& [id, h] : hosts_)
        if (h.value("cluster", 0) == 42) data.push_back(h);
    }
    return {.body = Json{{"data", data}}.dump()};
  }

  zt::service::Reply enroll(const std::string& body) {
    Json data = Json::array(), results = Json::array();
    for (const Json& entry : Json::parse(body)["data"]) {
      Json h = entry["host"];
      if (h["id"] == 0) {
        h["id"] = nextId_++;
        hosts_[h["id"]] = h;
        credentials_[h["id"]] = h["credentials"];
      }
      data.push_back({{"host", h}, {"agents", entry["agents"]}});
      results.push_back({{"statusCode", 200}});
    }
    return {.body = Json{{"data", data}, {"results", results}}.dump()};
  }

  std::mutex mu_;
  std::map<std::uint64_t, Json> hosts_;        // guarded by mu_
  std::map<std::uint64_t, Json> credentials_;  // guarded by mu_
  std::uint64_t nextId_ = 1000;                // guarded by mu_
};

class MonitorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(service_.Start());
    service_.Handle([this](const zt::service::Request& r) { return inventory_.Answer(r); });
    aws_.Command({{"op", "keys"}, {"keys", {{"AKIDRUN", kAwsSecret}}}});
  }

  std::unique_ptr<zt::testing::AgentProcess> start(const Args& more = {}) {
    Args a = {"--api-token=" + std::string(kToken),
              "--host-id=42",
              "--api-uri=" + service_.Url() + "/api",
              "--log-type=stderr",
              "--log-level=7",
              "--lock-dir=" + dir_.File("lock"),
              "--proxy-uri=",
              "--fetch-config=false",
              "--poll-interval=1s"};
    a.insert(a.end(), more.begin(), more.end());
    const Args env = {"AWS_ENDPOINT_URL_DOCDB=" + aws_.Url(),
                      "AWS_ACCESS_KEY_ID=AKIDRUN",
                      "AWS_SECRET_ACCESS_KEY=" + std::string(kAwsSecret),
                      "AWS_REGION=us-east-1",
                      "AWS_EC2_METADATA_DISABLED=true",
                      "HOME=/nonexistent"};
    return std::make_unique<zt::testing::AgentProcess>(ZT_AGENT_PROGRAM, a, env, dir_.Path());
  }

  std::vector<zt::service::Request> requests(const std::string& method, const std::string& path) {
    std::vector<zt::service::Request> out;
    for (auto& r : service_.Requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  std::vector<std::string> awsActions() {
    std::vector<std::string> out;
    for (const Json& e : aws_.Requests()["requests"])
      if (e.contains("form")) out.push_back(e["form"].value("Action", ""));
    return out;
  }

  zt::peers::TempDir dir_;
  Inventory inventory_;
  zt::service::Server service_;
  zt::aws::AwsStandIn aws_;
};

TEST_F(MonitorRunTest, KeepsTheServiceInLineWithTheCluster) {
  // prod-1 is known with a stale password; prod-2 is new; host 101 belongs to a vanished one.
  inventory_.AddInstanceHost(
      100, instanceKey("prod-1"), "prod-1",
      {{"host", "prod-1.docdb.local"}, {"port", "27017"}, {"user", "admin"}, {"pass", "old"}});
  inventory_.AddInstanceHost(101, instanceKey("gone"), "gone", Json::object());
  aws_.Command({{"op", "state"},
                {"clusters", {cluster("modifying")}},
                {"instances", {instance("prod-1"), instance("prod-2")}},
                {"tags", {{kArn, {{{"Key", "env"}, {"Value", "prod"}}}}}}});

  auto agent = start({"--enable-cloud-tags=true"});
  // A first cycle that finds the cluster changing does nothing else.
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return !requests("GET", "/api/v2/hosts/42/credentials").empty();
  })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    auto a = awsActions();
    return std::count(a.begin(), a.end(), "DescribeDBClusters") >= 1;
  }));
  aws_.Command({{"op", "state"}, {"clusters", {cluster("available")}}});

  ASSERT_TRUE(zt::testing::Eventually([&] { return !inventory_.Has(101); })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return inventory_.Credentials(100).value("pass", "") == kPass;
  })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    for (auto& r : requests("POST", "/api/v2/events"))
      if (r.body.find("DocumentDB cluster status changed") != std::string::npos) return true;
    return false;
  })) << agent->Stderr();

  // The registration: prod-1 as the service knows it, prod-2 new with its agents.
  auto enrolments = requests("PUT", "/api/v2/hosts");
  ASSERT_FALSE(enrolments.empty());
  Json sent = Json::parse(enrolments[0].body);
  EXPECT_EQ(sent["parent"], 7);
  ASSERT_EQ(sent["data"].size(), 2u);
  for (const Json& entry : sent["data"]) {
    if (entry["host"]["uuid"] == instanceKey("prod-1")) {
      EXPECT_EQ(entry["host"]["id"], 100);
      EXPECT_TRUE(entry["agents"].empty() || entry["agents"].is_null()) << entry;
      continue;
    }
    EXPECT_EQ(entry["host"]["uuid"], instanceKey("prod-2"));
    EXPECT_EQ(entry["host"]["cluster"], 42);
    EXPECT_EQ(entry["host"]["description"],
              "DocumentDB instance listening on prod-2.docdb.local:27017");
    EXPECT_EQ(entry["host"]["options"], (Json{{"query-capture", "sniff"}}));
    EXPECT_EQ(entry["host"]["credentials"], (Json{{"host", "prod-2.docdb.local"},
                                                  {"port", "27017"},
                                                  {"user", "admin"},
                                                  {"pass", kPass}}));
    ASSERT_EQ(entry["agents"].size(), 2u);
    EXPECT_EQ(entry["agents"][0]["agent"], "zt-docdb-query");
    EXPECT_EQ(entry["agents"][1]["agent"], "zt-docdb-metrics");
    EXPECT_EQ(entry["agents"][1]["config"], (Json{{"binding", "prod-2.docdb.local:27017"}}));
  }
  EXPECT_EQ(inventory_.Credentials(100).value("host", ""), "prod-1.docdb.local")
      << "the host's own entries stay";

  // A steady cycle: the known hosts stay, nothing is registered again.
  const auto enrolled = requests("PUT", "/api/v2/hosts").size();
  const auto cycles = requests("GET", "/api/v2/hosts/42/credentials").size();
  ASSERT_TRUE(zt::testing::Eventually(
      [&] { return requests("GET", "/api/v2/hosts/42/credentials").size() >= cycles + 2; }));
  EXPECT_EQ(requests("PUT", "/api/v2/hosts").size(), enrolled);

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  const std::string log = agent->Stderr();
  EXPECT_THAT(log, HasSubstr("] New cluster instances: prod-2 (" + instanceKey("prod-2") + ")\n"));
  EXPECT_THAT(log, HasSubstr("] Deleted host id 101 gone(" + instanceKey("gone") + ")\n"));
  EXPECT_THAT(log, HasSubstr("] Cluster status changed from modifying to available\n"));
  EXPECT_THAT(log, ContainsRegex("exiting on terminated \\[event:sent\\] \\[extra:clean\\]\n$"));
  EXPECT_THAT(awsActions(), ::testing::Contains("ListTagsForResource"));

  // Nothing secret in anything the agent wrote, at the most detailed level.
  for (const std::string& secret :
       {std::string(kPass), std::string(kAwsSecret), std::string(kToken)}) {
    EXPECT_THAT(log, Not(HasSubstr(secret)));
    EXPECT_THAT(agent->Stdout(), Not(HasSubstr(secret)));
  }
}

TEST_F(MonitorRunTest, AFatalCycleErrorStopsTheProcessInOrder) {
  inventory_.SetCredentials(42, {{"user", "admin"}});  // no "arn"
  auto agent = start();
  EXPECT_EQ(agent->Wait(), 0);
  const std::string log = agent->Stderr();
  EXPECT_THAT(log, ContainsRegex("\\[WARN\\] pid\\[[0-9]+\\] DocumentDB cluster ARN is empty\n"));
  EXPECT_THAT(log, ContainsRegex("exiting on interrupt \\[event:sent\\] \\[extra:clean\\]\n$"));
  EXPECT_TRUE(awsActions().empty());
}

TEST_F(MonitorRunTest, AnAwsFailureDeletesNothing) {
  inventory_.AddInstanceHost(100, instanceKey("prod-1"), "prod-1", Json::object());
  aws_.Command(
      {{"op", "state"}, {"clusters", {cluster("available")}}, {"instances", {instance("prod-1")}}});
  aws_.Command({{"op", "fail"},
                {"action", "DescribeDBInstances"},
                {"times", 100},
                {"status", 400},
                {"code", "Throttling"},
                {"message", "Rate exceeded"}});
  auto agent = start();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return agent->Stderr().find("Failed to describe DocumentDB cluster instances: ") !=
           std::string::npos;
  })) << agent->Stderr();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_TRUE(inventory_.Has(100));
  EXPECT_TRUE(requests("DELETE", "/api/v2/hosts/100").empty());
}

}  // namespace
