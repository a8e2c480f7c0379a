// Runs the whole agent against the service stand-in, holding a small inventory, and the AWS
// stand-in, holding a scripted DocumentDB cluster: what the service sees on the wire while the
// agent keeps it in line with the cluster, and how a fatal cycle error stops the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "testing/agentproc/agent_process.h"
#include "testing/aws/aws_standin.h"
#include "testing/docdb/inventory.h"
#include "testing/peers/process.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;
using zt::testing::ClusterRecord;
using zt::testing::InstanceArn;
using zt::testing::InstanceRecord;
using zt::testing::Inventory;
using zt::testing::kClusterArn;
using zt::testing::kClusterPassword;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kAwsSecret[] = "aws/secret+never+logged";
constexpr char kToken[] = "api-token-never-logged";

// The key the agent gives an instance of cluster host 42.
std::string instanceKey(const std::string& name) {
  const std::string text = "docdb/42/" + InstanceArn(name);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; i++) out += {hex[md[i] >> 4], hex[md[i] & 15]};
  return out;
}

class MonitorRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(service_.Start());
    service_.Handle([this](const zt::service::Request& r) { return inventory_.Answer(r); });
    aws_->Reset();
    aws_->Command({{"op", "keys"}, {"keys", {{"AKIDRUN", kAwsSecret}}}});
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
    const Args env = {"AWS_ENDPOINT_URL_DOCDB=" + aws_->Url(),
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
    for (const Json& e : aws_->Requests())
      if (e.contains("form")) out.push_back(e["form"].value("Action", ""));
    return out;
  }

  zt::peers::TempDir dir_;
  Inventory inventory_;
  zt::service::Server service_;
  // One AWS stand-in for the suite, reset before each test.
  static void SetUpTestSuite() { aws_ = new zt::aws::AwsStandIn(); }
  static void TearDownTestSuite() {
    delete aws_;
    aws_ = nullptr;
  }
  static inline zt::aws::AwsStandIn* aws_ = nullptr;
};

TEST_F(MonitorRunTest, KeepsTheServiceInLineWithTheCluster) {
  // prod-1 is known with a stale password; prod-2 is new; host 101 belongs to a vanished one.
  inventory_.AddInstanceHost(
      100, instanceKey("prod-1"), "prod-1",
      {{"host", "prod-1.docdb.local"}, {"port", "27017"}, {"user", "admin"}, {"pass", "old"}});
  inventory_.AddInstanceHost(101, instanceKey("gone"), "gone", Json::object());
  aws_->Command({{"op", "state"},
                {"clusters", {ClusterRecord("modifying", {"prod-1", "prod-2"})}},
                {"instances", {InstanceRecord("prod-1"), InstanceRecord("prod-2")}},
                {"tags", {{kClusterArn, {{{"Key", "env"}, {"Value", "prod"}}}}}}});

  auto agent = start({"--enable-cloud-tags=true"});
  // A first cycle that finds the cluster changing does nothing else.
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return !requests("GET", "/api/v2/hosts/42/credentials").empty();
  })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    auto a = awsActions();
    return std::count(a.begin(), a.end(), "DescribeDBClusters") >= 2;  // the first one answered
  }));
  aws_->Command({{"op", "state"}, {"clusters", {ClusterRecord("available", {"prod-1", "prod-2"})}}});

  ASSERT_TRUE(zt::testing::Eventually([&] { return !inventory_.Has(101); })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return inventory_.Credentials(100).value("pass", "") == kClusterPassword;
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
                                                  {"pass", kClusterPassword}}));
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
  EXPECT_EQ(requests("PUT", "/api/v2/hosts").size(), enrolled) << agent->Stderr();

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
       {std::string(kClusterPassword), std::string(kAwsSecret), std::string(kToken)}) {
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
  aws_->Command({{"op", "state"},
                {"clusters", {ClusterRecord("available", {"prod-1", "prod-2"})}},
                {"instances", {InstanceRecord("prod-1")}}});
  aws_->Command({{"op", "fail"},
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
