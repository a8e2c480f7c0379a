/*
 * Runs the cluster monitor against an in-process HTTP service and a DocumentDB API whose answers
 * the tests set. The monitor's client sends its requests to FakeService, where answer() looks for
 * a scripted reply first and otherwise works on the stored hosts and credentials. AWS calls go
 * through ScriptedResolver to ScriptedDocdb, which note the call and return the last answer set.
 * Harness connects these to a monitor, and its Cycle() starts the loop on first use and then runs
 * one cycle per call. Setters and answers share state under a mutex, so a test can change the
 * scene between cycles.
 */
#include "fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zt::agent::test {
namespace {

// Request paths arrive with this prefix, and it is cut off by length without being compared. A
// path shorter than it would make substr() throw.
constexpr std::string_view kApi = "/api/v2";

service::Reply jsonReply(const json& body) {
  return service::Reply{.headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// "/hosts/<id>..." -> id; 0 when the path names no host.
std::uint64_t hostIdOf(const std::string& path) {
  if (!path.starts_with("/hosts/")) return 0;
  // The 7 is the length of "/hosts/". Parsing stops at the first character that is not a digit, so
  // "/hosts/31/credentials" gives 31.
  return std::strtoull(path.c_str() + 7, nullptr, 10);
}

}  // namespace

FakeService::FakeService() {
  // The server is started before its URL is read, and BaseURI is set before the client is made.
  // BaseURI is global, so each new FakeService points it at its own server.
  EXPECT_FALSE(server_.Start());
  apiclient::BaseURI = server_.Url() + "/api";
  client = apiclient::NewClient("tok", std::chrono::seconds(10));
  // The handler keeps this, so the object has to stay at its address while the server can still
  // call it.
  server_.Handle([this](const service::Request& req) { return answer(req); });
}

void FakeService::AddHost(const json& host) {
  std::lock_guard lk(mu_);
  hosts_.push_back(host);
}

void FakeService::AddInstanceHost(std::uint64_t id, const std::string& uuid,
                                  const std::string& name, const json& credentials) {
  // AddHost() and SetCredentials() each take the lock themselves, so none is held here.
  AddHost({{"id", id},
           {"uuid", uuid},
           {"parent", kParentId},
           {"cluster", kClusterId},
           {"name", name},
           {"type", "docdb"},
           {"os", "linux"}});
  SetCredentials(id, credentials);
}

void FakeService::SetCredentials(std::uint64_t id, const json& credentials) {
  std::lock_guard lk(mu_);
  credentials_[id] = credentials;
}

json FakeService::Credentials(std::uint64_t id) {
  std::lock_guard lk(mu_);
  // Checked with contains() first because operator[] would insert an entry for an unknown id.
  return credentials_.contains(id) ? credentials_[id] : json();
}

std::vector<std::uint64_t> FakeService::HostIds() {
  std::lock_guard lk(mu_);
  std::vector<std::uint64_t> ids;
  // Ids come in the order the hosts were added, which tests rely on when they compare the whole
  // list.
  for (const json& h : hosts_) ids.push_back(h["id"]);
  return ids;
}

void FakeService::Script(const std::string& methodAndPath, service::Reply reply) {
  std::lock_guard lk(mu_);
  // The key has no query, so "GET /hosts" covers each listing. The reply is repeated until it is
  // replaced or removed by Unscript().
  scripted_[methodAndPath] = std::move(reply);
}

void FakeService::Unscript(const std::string& methodAndPath) {
  std::lock_guard lk(mu_);
  scripted_.erase(methodAndPath);
}

std::vector<std::string> FakeService::Calls() {
  std::vector<std::string> calls;
  // Read from the server's own record and not from answer(), so requests that got a scripted
  // failure are included. The query stays in its encoded form.
  for (const service::Request& r : server_.Requests()) {
    calls.push_back(r.method + " " + r.path.substr(kApi.size()) +
                    (r.query.empty() ? "" : "?" + r.query));
  }
  return calls;
}

json FakeService::LastBody(const std::string& methodAndPath) {
  auto reqs = server_.Requests();
  // Searches from the newest request backwards, so repeated calls give the latest body. The key is
  // without the query, as in Script().
  for (auto r = reqs.rbegin(); r != reqs.rend(); ++r) {
    if (r->method + " " + r->path.substr(kApi.size()) == methodAndPath) {
      return json::parse(r->body);
    }
  }
  ADD_FAILURE() << "no request " << methodAndPath;
  return json();
}

service::Reply FakeService::answer(const service::Request& req) {
  const std::string path = req.path.substr(kApi.size());
  const std::string key = req.method + " " + path;
  std::lock_guard lk(mu_);
  // Scripted replies come before the stored state, so a scripted failure of a PUT or DELETE
  // changes nothing in the fake.
  if (auto it = scripted_.find(key); it != scripted_.end()) return it->second;

  if (key == "GET /hosts") {
    const std::string below = "host=%28%5E" + std::to_string(kClusterId) + "+and+not+" +
                              std::to_string(kClusterId) + "%29&";
    json data = json::array();
    // Tested before the plain "host=" form, which is a prefix of this one.
    if (req.query.starts_with(below)) {
      for (const json& h : hosts_) {
        // A host without a "cluster" field counts as 0. That keeps out the cluster host of the
        // harness, as the "and not 17" of the query asks.
        if (h.value("cluster", 0u) == kClusterId) data.push_back(h);
      }
    } else if (req.query.starts_with("host=")) {
      // The 5 is the length of "host=", and parsing ends at the "&": "host=17&nest=" gives 17. An
      // unknown id gives an empty list, not an error.
      const std::uint64_t id = std::strtoull(req.query.c_str() + 5, nullptr, 10);
      for (const json& h : hosts_) {
        if (h["id"] == id) data.push_back(h);
      }
    }
    return jsonReply({{"data", data}});
  }
  if (key == "PUT /hosts" && req.query == "multi=true") {
    json sent = json::parse(req.body);
    json data = json::array();
    json results = json::array();
    for (json entry : sent["data"]) {
      json& host = entry["host"];
      // Id 0 marks a new host: it gets the next id and is stored with its credentials. An entry
      // with another id is sent back without changing the stored host.
      if (host["id"] == 0) {
        host["id"] = nextId_++;
        credentials_[host["id"]] = host.value("credentials", json::object());
        hosts_.push_back(host);
      }
      // Added after the id is set, so the reply tells the client the new id. The data and results
      // lists stay parallel, one result per entry.
      data.push_back(entry);
      results.push_back({{"statusCode", 200}});
    }
    return jsonReply({{"data", data}, {"results", results}});
  }
  // The comparisons below rebuild the full key from the id, so a path that names no host or has
  // extra parts falls through to the 404.
  const std::uint64_t id = hostIdOf(path);
  if (key == "GET /hosts/" + std::to_string(id) + "/credentials") {
    return jsonReply(credentials_.contains(id) ? credentials_[id] : json());
  }
  if (key == "PUT /hosts/" + std::to_string(id) + "/credentials") {
    // Replaces the whole set without merging, so a key left out by the client is lost here and
    // shows up in the tests.
    credentials_[id] = json::parse(req.body);
    return service::Reply{};
  }
  if (key == "DELETE /hosts/" + std::to_string(id)) {
    // Only the host goes. Its entry in credentials_ remains, and an id that is not stored gets the
    // same reply.
    std::erase_if(hosts_, [id](const json& h) { return h["id"] == id; });
    return service::Reply{};
  }
  return service::Reply{.status = 404, .body = "{}"};
}

void ScriptedDocdb::SetClusters(Result<aws::DescribeDBClustersOutput> r) {
  std::lock_guard lk(mu_);
  clusters_ = std::move(r);
}

void ScriptedDocdb::SetInstances(Result<aws::DescribeDBInstancesOutput> r) {
  std::lock_guard lk(mu_);
  instances_ = std::move(r);
}

void ScriptedDocdb::SetTags(Result<aws::ListTagsForResourceOutput> r) {
  std::lock_guard lk(mu_);
  tags_ = std::move(r);
}

std::vector<std::string> ScriptedDocdb::Calls() {
  std::lock_guard lk(mu_);
  return calls_;
}

Result<aws::DescribeDBClustersOutput> ScriptedDocdb::DescribeDBClusters(
    const aws::DescribeDBClustersInput& in) {
  std::lock_guard lk(mu_);
  // The identifier is only recorded and does not select the answer, so a test that changes the ARN
  // still gets the cluster set before.
  calls_.push_back("DescribeDBClusters " + in.DBClusterIdentifier.value_or("(none)"));
  return clusters_;
}

Result<aws::DescribeDBInstancesOutput> ScriptedDocdb::DescribeDBInstances(
    const aws::DescribeDBInstancesInput& in) {
  std::lock_guard lk(mu_);
  std::string call = "DescribeDBInstances";
  for (const aws::Filter& f : in.Filters) {
    call += " " + f.Name + "=";
    // Joins several values with commas: the first follows "=" directly, so values a and b give
    // "name=a,b".
    for (const std::string& v : f.Values) call += (call.back() == '=' ? "" : ",") + v;
  }
  calls_.push_back(call);
  return instances_;
}

Result<aws::ListTagsForResourceOutput> ScriptedDocdb::ListTagsForResource(
    const aws::ListTagsForResourceInput& in) {
  std::lock_guard lk(mu_);
  calls_.push_back("ListTagsForResource " + in.ResourceName);
  return tags_;
}

Result<std::shared_ptr<aws::docdbService>> ScriptedResolver::Resolve(const std::string& region) {
  std::lock_guard lk(mu_);
  // Recorded before the error check, so a failed attempt counts too. Each region gets the same
  // scripted API.
  regions_.push_back(region);
  if (err_) return {nullptr, err_};
  return {docdb_, {}};
}

void ScriptedResolver::Fail(Error err) {
  std::lock_guard lk(mu_);
  err_ = std::move(err);
}

std::vector<std::string> ScriptedResolver::Regions() {
  std::lock_guard lk(mu_);
  return regions_;
}

// The member list is left as it is by default. Without members nothing holds back a deletion, so
// tests of that guard fill DBClusterMembers themselves.
aws::DBCluster Cluster(const std::string& status) {
  aws::DBCluster c;
  c.DBClusterArn = kClusterArn;
  c.DBClusterIdentifier = "docdb-1";
  c.Status = status;
  return c;
}

aws::DBInstance Instance(const std::string& id, const std::string& status, bool endpoint) {
  aws::DBInstance i;
  i.DBClusterIdentifier = "docdb-1";
  i.DBInstanceArn = "arn:aws:rds:eu-west-1:123456789012:db:" + id;
  i.DBInstanceIdentifier = id;
  i.DBInstanceStatus = status;
  if (endpoint) i.Endpoint = aws::Endpoint{id + ".example", 27017};
  return i;
}

std::string KeyOf(const std::string& instanceId) {
  // Uses the ARN that Instance() builds, so a uuid made here matches the scripted instance of the
  // same id. Status and endpoint play no part.
  return instanceKey(kClusterId, *Instance(instanceId).DBInstanceArn);
}

StateWords::StateWords(std::shared_ptr<checkin::State> state) {
  // The callback keeps this, so the object must stay at its address for as long as the state may
  // send words.
  state->Subscribe([this](const std::string& w) {
    std::lock_guard lk(mu_);
    words_.push_back(w);
  });
}

std::vector<std::string> StateWords::Take() {
  std::lock_guard lk(mu_);
  // Returns the words and leaves the list empty, so each call covers what came since the previous
  // one.
  return std::exchange(words_, {});
}

Harness::Harness(const std::string& stateName) {
  svc.AddHost({{"id", kClusterId}, {"parent", kParentId}, {"name", "docdb-1"}, {"type", "docdb"}});
  svc.AddHost({{"id", kParentId}, {"name", "aws"}, {"os", "linux"}, {"arch", "amd64"}});
  svc.SetCredentials(kClusterId, {{"arn", kClusterArn}, {"user", "admin"}, {"pass", "pw1"}});
  // By default the cluster is available and has no instances or tags, so a cycle runs to its end.
  // Tests replace single answers before calling Cycle().
  docdb->SetClusters({{{Cluster("available")}}, {}});
  docdb->SetInstances({{}, {}});
  docdb->SetTags({{}, {}});
  m.pollInterval = std::chrono::seconds(60);
  m.hosts = std::make_shared<apiHostsClient>(svc.client);
  m.events = std::make_shared<EventQueue>(40);
  m.vars = std::make_shared<VarsQueue>(10);
  m.tagsCh = std::make_shared<TagsQueue>(10);
  m.state = checkin::StartWithTimeout(stateName, std::chrono::nanoseconds(0));
  m.hostID = kClusterId;
  m.resolver = resolver;
  words = std::make_unique<StateWords>(m.state);
  // Drops words that came in during the setup, so the first Take() of a test begins with its own
  // cycle.
  words->Take();
}

bool Harness::Cycle() {
  // The loop state is kept in s and passed to each later cycle, which is how a changed status or
  // password is noticed. Anything meant to affect the start has to be set before the first call.
  if (!s) s = startPolling(m);
  EXPECT_TRUE(s) << "the loop did not start";
  // The check of s comes first, so after a failed start no cycle runs and the result is false.
  return s && runCycle(m, *s);
}

}  // namespace zt::agent::test
