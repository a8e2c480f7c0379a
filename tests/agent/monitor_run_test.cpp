// Runs the whole agent against the service stand-in, holding a small inventory, the AWS stand-in,
// holding a scripted DocumentDB cluster, and an aggregator on the run directory's socket: what
// the service sees on the wire while the agent keeps it in line with the cluster as it changes,
// how a fatal cycle error stops the process, how a stop in the middle of a cycle ends, and what
// the agent leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "testing/agentproc/agent_process.h"
#include "testing/aggregator/aggregator_sink.h"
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
using zt::testing::InstanceKey;
using zt::testing::InstanceRecord;
using zt::testing::Inventory;
using zt::testing::kClusterArn;
using zt::testing::kClusterPassword;
using Args = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr char kAwsSecret[] = "aws/secret+never+logged";
constexpr char kToken[] = "api-token-never-logged";

// The names of the process's threads, sorted.
std::vector<std::string> threadNames(pid_t pid) {
  std::vector<std::string> out;
  for (auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::string name = zt::testing::ReadFile(t.path() / "comm");
    out.push_back(name.substr(0, name.find('\n')));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The process ids of the process's children, as its threads list them.
std::string children(pid_t pid) {
  std::string out;
  for (auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    out += zt::testing::ReadFile(t.path() / "children");
  return out;
}

// The paths below dir, relative to it.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    out.push_back(std::filesystem::relative(e.path(), dir));
  std::sort(out.begin(), out.end());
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

  // The agent with these options; its environment points AWS at the stand-in with its keys, and
  // `vars` ("NAME=value") replace the variables of their name ("NAME" alone removes it).
  std::unique_ptr<zt::testing::AgentProcess> start(const Args& more = {}, const Args& vars = {}) {
    Args a = {"--api-token=" + std::string(kToken),
              "--host-id=42",
              "--api-uri=" + service_.Url() + "/api",
              "--log-type=stderr",
              "--log-level=7",
              "--lock-dir=" + dir_.File("lock"),
              "--run-dir=" + dir_.File("run"),
              "--proxy-uri=",
              "--fetch-config=false",
              "--poll-interval=1s"};
    a.insert(a.end(), more.begin(), more.end());
    Args env = {"AWS_ENDPOINT_URL_DOCDB=" + aws_->Url(),
                "AWS_ACCESS_KEY_ID=AKIDRUN",
                "AWS_SECRET_ACCESS_KEY=" + std::string(kAwsSecret),
                "AWS_REGION=us-east-1",
                "AWS_EC2_METADATA_DISABLED=true",
                "HOME=/nonexistent"};
    for (const std::string& v : vars) {
      const std::string name = v.substr(0, v.find('='));
      std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
      if (v.find('=') != std::string::npos) env.push_back(v);
    }
    return std::make_unique<zt::testing::AgentProcess>(zt::peers::TestSetting("ZT_AGENT_PROGRAM"), a, env,
                                                        dir_.Path());
  }

  std::vector<zt::service::Request> requests(const std::string& method, const std::string& path) {
    std::vector<zt::service::Request> out;
    for (auto& r : service_.Requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }

  // The AWS stand-in shows the cluster "prod" in this status with these instances, all members.
  void show(const std::string& status, const std::vector<std::string>& names) {
    Json instances = Json::array();
    for (const std::string& n : names) instances.push_back(InstanceRecord(n));
    aws_->Command({{"op", "state"},
                   {"clusters", {ClusterRecord(status, names)}},
                   {"instances", instances},
                   {"tags", {{kClusterArn, {{{"Key", "env"}, {"Value", "prod"}}}}}}});
  }

  std::size_t awsCalls(const std::string& action) {
    auto a = awsActions();
    return std::count(a.begin(), a.end(), action);
  }

  std::vector<std::string> awsActions() {
    std::vector<std::string> out;
    for (const Json& e : aws_->Requests())
      if (e.contains("form")) out.push_back(e["form"].value("Action", ""));
    return out;
  }

  // True once the service has received an event with this text in its body.
  bool eventSent(const std::string& text) {
    for (auto& r : requests("POST", "/api/v2/events"))
      if (r.body.find(text) != std::string::npos) return true;
    return false;
  }

  zt::peers::TempDir dir_;
  Inventory inventory_;
  zt::service::Server service_;
  // The aggregator where the default URI list points first.
  const bool runDirMade_ = std::filesystem::create_directories(dir_.File("run/zt-aggregator"));
  std::unique_ptr<zt::testing::AggregatorSink> aggregator_ =
      zt::testing::AggregatorSink::ListenUnix(dir_.File("run/zt-aggregator/ipc.gob"));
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
      100, InstanceKey("prod-1"), "prod-1",
      {{"host", "prod-1.docdb.local"}, {"port", "27017"}, {"user", "admin"}, {"pass", "old"}});
  inventory_.AddInstanceHost(101, InstanceKey("gone"), "gone", Json::object());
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
  aws_->Command(
      {{"op", "state"}, {"clusters", {ClusterRecord("available", {"prod-1", "prod-2"})}}});

  ASSERT_TRUE(zt::testing::Eventually([&] { return !inventory_.Has(101); })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return inventory_.Credentials(100).value("pass", "") == kClusterPassword;
  })) << agent->Stderr();
  ASSERT_TRUE(zt::testing::Eventually([&] {
    return eventSent("DocumentDB cluster status changed");
  })) << agent->Stderr();

  // The registration: prod-1 as the service knows it, prod-2 new with its agents.
  auto enrolments = requests("PUT", "/api/v2/hosts");
  ASSERT_FALSE(enrolments.empty());
  Json sent = Json::parse(enrolments[0].body);
  EXPECT_EQ(sent["parent"], 7);
  ASSERT_EQ(sent["data"].size(), 2u);
  for (const Json& entry : sent["data"]) {
    if (entry["host"]["uuid"] == InstanceKey("prod-1")) {
      EXPECT_EQ(entry["host"]["id"], 100);
      EXPECT_TRUE(entry["agents"].empty() || entry["agents"].is_null()) << entry;
      continue;
    }
    EXPECT_EQ(entry["host"]["uuid"], InstanceKey("prod-2"));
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
  EXPECT_THAT(log, HasSubstr("] New cluster instances: prod-2 (" + InstanceKey("prod-2") + ")\n"));
  EXPECT_THAT(log, HasSubstr("] Deleted host id 101 gone(" + InstanceKey("gone") + ")\n"));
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
  inventory_.AddInstanceHost(100, InstanceKey("prod-1"), "prod-1", Json::object());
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

TEST_F(MonitorRunTest, FollowsTheClusterAsInstancesComeAndGo) {
  show("available", {"prod-1"});
  auto agent = start({"--enable-cloud-tags=true"});
  auto until = [&](const std::function<bool()>& cond) { return zt::testing::Eventually(cond); };
  // The inventory numbers registered hosts from 1000 on.
  ASSERT_TRUE(until([&] { return inventory_.Has(1000); })) << agent->Stderr();  // prod-1
  const std::vector<std::string> threads = threadNames(agent->Pid());

  show("available", {"prod-1", "prod-2"});
  ASSERT_TRUE(until([&] { return inventory_.Has(1001); })) << agent->Stderr();  // prod-2

  Json credentials = inventory_.Credentials(42);
  credentials["pass"] = "changed";
  inventory_.SetCredentials(42, credentials);
  ASSERT_TRUE(until([&] {
    return inventory_.Credentials(1000).value("pass", "") == "changed" &&
           inventory_.Credentials(1001).value("pass", "") == "changed";
  })) << agent->Stderr();

  show("available", {"prod-2"});
  ASSERT_TRUE(until([&] { return !inventory_.Has(1000); })) << agent->Stderr();

  // The cluster changes: an event; no more variables while it does, so those of its last ready
  // cycle go out about 5 s later.
  show("modifying", {"prod-2"});
  ASSERT_TRUE(until([&] {
    return eventSent("Cluster status changed from available to modifying");
  })) << agent->Stderr();
  ASSERT_TRUE(until([&] {
    for (auto& r : requests("PUT", "/api/v2/hosts/42/variables")) {
      Json vars = Json::parse(r.body);
      if (vars.value("docdb.DBClusterArn", "") == kClusterArn &&
          vars.value("docdb.Status", "") == "available" && vars.value("docdb.Port", "") == "27017")
        return true;
    }
    return false;
  })) << agent->Stderr();

  // Many cycles later: the same tasks, no thread gained or lost, no child process.
  EXPECT_EQ(threadNames(agent->Pid()), threads);
  EXPECT_EQ(children(agent->Pid()), "");

  // The cluster is gone: a fatal cycle error, and the process stops itself in order.
  aws_->Command({{"op", "state"}, {"clusters", Json::array()}, {"instances", Json::array()}});
  EXPECT_EQ(agent->Wait(), 0);
  const std::string log = agent->Stderr();
  EXPECT_THAT(log, HasSubstr("] Failed to describe DocumentDB cluster: DescribeDBClusters: "
                             "DBClusterNotFoundFault: "));
  // Every cycle before went well. A cycle that read the cluster just before a change and its
  // instances just after keeps the host of a vanished instance one more cycle, with a warning.
  std::string warnings;
  for (std::size_t at = log.find("[WARN]"); at != std::string::npos;
       at = log.find("[WARN]", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.find("is still a member of DocumentDB cluster") == std::string::npos)
      warnings += line + "\n";
  }
  EXPECT_THAT(warnings, ::testing::StartsWith("[WARN] pid[")) << log;
  EXPECT_EQ(warnings.find('\n'), warnings.size() - 1) << "one warning, the last cycle's:\n"
                                                      << warnings;
  EXPECT_THAT(log, ContainsRegex("exiting on interrupt \\[event:sent\\] \\[extra:clean\\]\n$"));
  EXPECT_TRUE(inventory_.Has(1001)) << "a failed cycle deletes nothing";

  // Nothing of the agent's is left but its lock file.
  EXPECT_THAT(filesBelow(dir_.File("lock")), ::testing::ElementsAre("zt-docdb-control_42"));
  EXPECT_THAT(filesBelow(dir_.File("run")),
              ::testing::ElementsAre("zt-aggregator", "zt-aggregator/ipc.gob"))
      << "only the aggregator's socket";
}

// A credential_process that hangs holds the cycle up to its own 30 s limit; the stop ends it and
// what it started at once, and the agent stops cleanly within its bound.
// EKS's two ways of handing a pod its role, each with its token file replaced as the kubelet
// rotates it: the credentials are fetched once, kept until they come within five minutes of their
// expiry, and then fetched again with the token the file holds at that moment.
TEST_F(MonitorRunTest, EksCredentialsFollowTheRotatedTokenFile) {
  const std::string tokenFile = dir_.File("eks-token");
  struct Way {
    const char* name;
    const char* stateKey;  // the stand-in's accepted tokens
    const char* fetch;     // the stand-in's name for a credentials fetch
    Args vars;
  };
  const Way ways[] = {
      {"IRSA", "web_identity_token", "AssumeRoleWithWebIdentity",
       {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
        "AWS_ROLE_ARN=arn:aws:iam::123456789012:role/zt", "AWS_WEB_IDENTITY_TOKEN_FILE=" + tokenFile,
        "AWS_ENDPOINT_URL_STS=" + aws_->Url()}},
      {"Pod Identity", "container_token", "container",
       {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY",
        "AWS_CONTAINER_CREDENTIALS_FULL_URI=" + aws_->Url() + "/creds/pod-identity",
        "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE=" + tokenFile}},
  };
  // The kubelet writes the new token beside the old one and swaps them in one step.
  auto rotate = [&tokenFile](const char* token) {
    std::ofstream(tokenFile + ".new") << token;
    std::filesystem::rename(tokenFile + ".new", tokenFile);
  };
  for (const Way& w : ways) {
    aws_->Reset();
    show("available", {"prod-1"});
    // Credentials that come within the refresh margin two seconds after they are issued.
    aws_->Command({{"op", "state"}, {"credential_seconds", 302}, {w.stateKey, "token-1"}});
    rotate("token-1");
    auto agent = start({}, w.vars);
    auto fetches = [&] {
      std::vector<Json> out;
      for (const Json& e : aws_->Requests())
        if (e.value("action", "") == w.fetch) out.push_back(e);
      return out;
    };
    ASSERT_TRUE(zt::testing::Eventually([&] { return awsCalls("DescribeDBInstances") >= 2; }))
        << w.name << agent->Stderr();

    // Both tokens are good while the file is replaced; once the new one has been presented, the
    // old one is refused, as an expired one would be.
    aws_->Command({{"op", "state"}, {w.stateKey, {"token-1", "token-2"}}});
    rotate("token-2");
    ASSERT_TRUE(zt::testing::Eventually([&] {
      const auto f = fetches();
      return !f.empty() && f.back().value("token", "") == "token-2";
    })) << w.name << agent->Stderr();
    aws_->Command({{"op", "state"}, {w.stateKey, "token-2"}});
    const std::string key = fetches().back().value("issued", "");
    ASSERT_TRUE(zt::testing::Eventually([&] {
      std::size_t signedWithIt = 0;
      for (const Json& e : aws_->Requests())
        signedWithIt += e.value("key", "") == key && e.contains("form");
      return signedWithIt >= 2;
    })) << w.name << agent->Stderr();
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0) << w.name;

    const auto f = fetches();
    for (const Json& e : f) EXPECT_EQ(e.value("status", 0), 200) << w.name << ": " << e.dump();
    EXPECT_LT(f.size() * 2, awsCalls("DescribeDBClusters") + awsCalls("DescribeDBInstances"))
        << w.name << ": credentials are kept between calls, not fetched for each";
    EXPECT_THAT(agent->Stderr(), Not(HasSubstr("Failed to"))) << w.name;
  }
}

TEST_F(MonitorRunTest, AStopEndsAHangingCredentialProcess) {
  show("available", {"prod-1"});
  const std::string pidFile = dir_.File("helper.pid");
  const std::string config = dir_.Write(
      "aws-config", "[profile hang]\ncredential_process = sleep 30 & echo $! > " + pidFile +
                        ".tmp; mv " + pidFile + ".tmp " + pidFile + "; wait\n");
  auto agent = start({}, {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE=hang",
                          "AWS_CONFIG_FILE=" + config});
  std::string pid;
  ASSERT_TRUE(zt::testing::Eventually([&] {
    pid = zt::testing::ReadFile(pidFile);
    return !pid.empty();
  })) << agent->Stderr();
  pid = pid.substr(0, pid.find('\n'));
  const auto stopAt = std::chrono::steady_clock::now();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5500ms);
  const std::string log = agent->Stderr();
  EXPECT_THAT(log, ContainsRegex("exiting on terminated \\[event:sent\\] \\[extra:clean\\]\n$"));
  ASSERT_TRUE(zt::testing::Eventually([&] {
    const std::string stat = zt::testing::ReadFile("/proc/" + pid + "/stat");
    return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
  })) << "the helper's child "
      << pid << " was ended with its group";
}

TEST_F(MonitorRunTest, ATerminateSignalInTheMiddleOfACycleWaitsForIt) {
  inventory_.AddInstanceHost(100, InstanceKey("prod-1"), "prod-1", Json::object());
  show("available", {"prod-1"});
  // The next host list, once armed, is answered 2 s late.
  std::atomic<bool> holdHostList = false;
  service_.Handle([&](const zt::service::Request& r) {
    zt::service::Reply reply = inventory_.Answer(r);
    if (r.Param("host").starts_with("(") && holdHostList.exchange(false)) reply.stall = 2s;
    return reply;
  });
  const struct {
    const char* name;
    std::function<void()> hold;          // makes the next call of the cycle wait
    std::function<std::size_t()> calls;  // the calls of that kind received
  } rows[] = {
      {"AWS holds the instances",
       [&] {
         aws_->Command(
             {{"op", "delay"}, {"action", "DescribeDBInstances"}, {"times", 1}, {"seconds", 2}});
       },
       [&] { return awsCalls("DescribeDBInstances"); }},
      {"the service holds the host list", [&] { holdHostList = true; },
       [&] {
         std::size_t n = 0;
         for (auto& r : requests("GET", "/api/v2/hosts")) n += r.Param("host").starts_with("(");
         return n;
       }},
  };
  for (auto& row : rows) {
    auto agent = start();
    ASSERT_TRUE(zt::testing::Eventually([&] { return row.calls() > 0; })) << row.name;
    const std::size_t before = row.calls();
    row.hold();
    ASSERT_TRUE(zt::testing::Eventually([&] { return row.calls() > before; })) << row.name;
    agent->Signal(SIGTERM);
    EXPECT_EQ(agent->Wait(), 0) << row.name;
    EXPECT_THAT(agent->Stderr(),
                ContainsRegex("exiting on terminated \\[event:sent\\] \\[extra:clean\\]\n$"))
        << row.name << "\n"
        << agent->Stderr();
  }
}

}  // namespace
