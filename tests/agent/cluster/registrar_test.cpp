// Registration and deletion of instance hosts against the service stand-in.
#include "agent/cluster/registrar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/ts/ts.h"
#include "fixture.h"
#include "testing/logcapture/log_capture.h"

namespace zt::agent::test {
namespace {

using apiclient::Host;
using apiclient::HostAgents;
using V = std::vector<std::string>;


// Calls registerClusterHosts and deleteClusterHost directly on a harness monitor, without running
// a cycle. The helpers build the cluster host, its parent and known instance hosts as the service
// would have returned them. Each test then compares what the calls leave behind: the requests the
// service recorded, the log lines, the check-in words and, for registrations, the queued events.
// The service's own model answers the successful calls, while scripted replies or a read-only
// client bring about the failures.
Host clusterHost() {
  Host h;
  h.ID = kClusterId;
  h.Parent = kParentId;
  h.Type = "docdb";
  h.Credentials = {{"arn", kClusterArn}, {"user", "admin"}, {"pass", "pw1"}};
  return h;
}

// New instance hosts take their parent id, operating system and architecture from this record;
// user and password come from the cluster host.
Host parentHost() {
  Host h;
  h.ID = kParentId;
  h.Os = "linux";
  h.Arch = "amd64";
  return h;
}

// It has an update time but no architecture, user or password, so the comparison of the request
// body would show if registration filled in or dropped fields of a host that is already known.
Host knownHost(std::uint64_t id, const std::string& instance) {
  Host h;
  h.ID = id;
  h.UUID = KeyOf(instance);
  h.Parent = kParentId;
  h.Cluster = kClusterId;
  h.Name = instance;
  h.Type = "docdb";
  h.Os = "linux";
  h.Updated = 1700000000;
  h.Credentials = {{"host", instance + ".example"}, {"port", "27017"}};
  return h;
}

// Each instance needs an ARN, since the key is derived from it; of two with the same ARN the later
// one replaces the earlier.
Instances instancesOf(const std::vector<aws::DBInstance>& list) {
  Instances out;
  for (const aws::DBInstance& i : list) out[instanceKey(kClusterId, *i.DBInstanceArn)] = i;
  return out;
}

// Goes through text and back because LastBody returns a parsed body too, so both sides of the
// comparison have the same form.
json asSent(const apiclient::HostAgentsRequest& r) { return json::parse(ToJson(r).dump()); }

// Two known instances and two new ones, one of them with an endpoint without port: the known
// hosts go as the service has them, the new ones with everything a new instance host carries.
TEST(RegistrarTest, RequestShapeAndAFullSuccess) {
  testing::LogCapture log;
  Harness h("register-shape");
  aws::DBInstance noPort = Instance("docdb-1-d");
  // The endpoint keeps its address and loses only the port, which registration then writes as "0":
  // the binding becomes "docdb-1-d.example:0".
  noPort.Endpoint->Port.reset();
  const Instances instances =
      instancesOf({Instance("docdb-1-a"), Instance("docdb-1-b"), Instance("docdb-1-c"), noPort});
  const ClusterHosts known = {{KeyOf("docdb-1-a"), knownHost(31, "docdb-1-a")},
                              {KeyOf("docdb-1-b"), knownHost(32, "docdb-1-b")}};

  registerClusterHosts(h.m, instances, known, clusterHost(), parentHost());

  apiclient::HostAgentsRequest want{kParentId, std::vector<HostAgents>{}};
  V wantLines;
  // The service's first fresh id. It goes up only for new hosts, so the two new ones get 100 and
  // 101 in key order, the order in which the request and the log lines are expected as well.
  std::uint64_t nextId = 100;
  for (const auto& [key, instance] : instances) {
    if (auto k = known.find(key); k != known.end()) {
      // A known host goes without a list of agents; only new hosts bring the two agents built
      // below.
      want.Data->push_back({k->second, std::nullopt});
      wantLines.push_back(kInfo + "Host " + key + " already known with id " +
                          std::to_string(k->second.ID));
      continue;
    }
    const std::string id = *instance.DBInstanceIdentifier;
    const std::string port = instance.Endpoint->Port ? "27017" : "0";
    const std::string binding = id + ".example:" + port;
    Host host;
    host.UUID = key;
    host.Parent = kParentId;
    host.Cluster = kClusterId;
    host.Name = id;
    host.Type = "docdb";
    host.Description = "DocumentDB instance listening on " + binding;
    host.Os = "linux";
    host.Arch = "amd64";
    host.Options = {{"query-capture", "sniff"}};
    // Host and port come from the instance's endpoint, user and password from the cluster host.
    // The cluster's "arn" is not handed down.
    host.Credentials = {
        {"host", id + ".example"}, {"port", port}, {"user", "admin"}, {"pass", "pw1"}};
    std::vector<apiclient::Agent> agents(2);
    agents[0].Agent = "zt-docdb-query";
    agents[1].Agent = "zt-docdb-metrics";
    for (auto& a : agents) a.Config = {{"binding", binding}};
    want.Data->push_back({host, agents});
    wantLines.push_back(kInfo + "Host " + key + " registered successfully with id " +
                        std::to_string(nextId++));
  }
  // Known hosts count as well: two known and two new make 4.
  wantLines.push_back(kInfo + "Registration successful for 4 host(s)");

  EXPECT_EQ(h.svc.Calls(), V{"PUT /hosts?multi=true"});
  EXPECT_EQ(h.svc.LastBody("PUT /hosts"), asSent(want));
  EXPECT_EQ(log.Lines(), wantLines);
  // A full success stores no check-in word and queues no event; setting the word to OK is not done
  // here.
  EXPECT_THAT(h.words->Take(), ::testing::IsEmpty());
  EXPECT_THAT(Drain(*h.m.events), ::testing::IsEmpty());
}

// Unlike a missing port, a missing endpoint drops the instance with a warning. The request is
// still sent, with an empty list, and counts as a success for 0 hosts.
TEST(RegistrarTest, AnInstanceWithoutEndpointIsLeftOut) {
  testing::LogCapture log;
  Harness h("register-no-endpoint");
  registerClusterHosts(h.m, instancesOf({Instance("docdb-1-e", "available", false)}), {},
                       clusterHost(), parentHost());
  EXPECT_EQ(h.svc.LastBody("PUT /hosts"), json::parse(R"({"parent":5,"data":[]})"));
  EXPECT_EQ(log.Lines(), (V{kWarn + "DocumentDB instance docdb-1-e endpoint is unknown",
                            kInfo + "Registration successful for 0 host(s)"}));
}

// Two new instances; the service's answer decides the lines, the check-in state and the event.
TEST(RegistrarTest, FailedRegistrations) {
  // The map orders instances by key, so u0 may belong to either docdb-1-x or docdb-1-y. The rows
  // therefore name hosts by UUID only.
  const Instances instances = instancesOf({Instance("docdb-1-x"), Instance("docdb-1-y")});
  const std::string u0 = instances.begin()->first, u1 = std::next(instances.begin())->first;
  const json data = json::array({json{{"host", json{{"id", 7}, {"uuid", u0}, {"type", "docdb"}}}},
                                 json{{"host", json{{"id", 8}, {"uuid", u1}, {"type", "docdb"}}}}});
  auto answer = [](json data, std::vector<json> results) {
    return service::Reply{.body = json{{"data", data}, {"results", results}}.dump()};
  };
  auto status = [](int code) { return json{{"statusCode", code}}; };
  // The second entry comes back with the right UUID but another type. It must count as failed
  // although its status is 200.
  json otherType = data;
  otherType[1]["host"]["type"] = "mongo";
  // Failures are counted against the hosts that were sent, not against the results received. With
  // two hosts and a single result of 200, the host without a result makes it 1 out of 2; a dry run
  // returns nothing and makes it 2 out of 2.
  const std::string failedOne = "Registration failed for 1 out of 2 host(s)";
  const std::string failedAll = "Registration failed for 2 out of 2 host(s)";
  // A request error with a 5xx status, or with "timeout" in lower case in its text, stores Warn
  // and queues no event. The other failures store Error and queue one event with the same message
  // as the log, so the 400 with "Timeout" falls on that side.
  struct Row {
    const char* name;
    std::optional<service::Reply> reply;  // none: dry run
    V lines;                              // each line begins with its entry
    V words;
    V events;  // messages of "Host Registration" events
  } rows[] = {
      {"dry run",
       std::nullopt,
       {kWarn + "Registration of 2 host(s) returned 0 data and 0 result item(s)",
        kWarn + failedAll},
       {"Error"},
       {failedAll}},
      {"409 without description",
       answer(data, {status(409), status(200)}),
       {kWarn + "Error registering host " + u0 + ": HTTP Status Code: 409",
        kInfo + "Host " + u1 + " registered successfully with id 8", kWarn + failedOne},
       {"Error"},
       {failedOne}},
      {"refused with a reason",
       answer(data, {status(200), json{{"statusCode", 422}, {"description", "bad host"}}}),
       {kInfo + "Host " + u0 + " registered successfully with id 7",
        kWarn + "Error registering host " + u1 + ": bad host", kWarn + failedOne},
       {"Error"},
       {failedOne}},
      {"another host at index 1",
       answer(otherType, {status(200), status(200)}),
       {kInfo + "Host " + u0 + " registered successfully with id 7",
        kWarn + "Attempt to register docdb host " + u1 + " returned mongo host " + u1 +
            " (index 1)",
        kWarn + failedOne},
       {"Error"},
       {failedOne}},
      {"fewer results",
       answer(data, {status(200)}),
       {kWarn + "Registration of 2 host(s) returned 2 data and 1 result item(s)",
        kInfo + "Host " + u0 + " registered successfully with id 7", kWarn + failedOne},
       {"Error"},
       {failedOne}},
      {"timeout in the error",
       service::Reply{.status = 400, .reason = "Gateway timeout", .body = "{}"},
       {kWarn + "Error in host registration: HTTP Status Code: 400 Gateway timeout [sending "},
       {"Warn"},
       {}},
      {"Timeout is not timeout",
       service::Reply{.status = 400, .reason = "Timeout", .body = "{}"},
       {kWarn + "Error in host registration: HTTP Status Code: 400 Timeout [sending "},
       {"Error"},
       {"HTTP Status Code: 400 Timeout [sending "}},
      {"5xx",
       service::Reply{.status = 503, .body = "{}"},
       {kWarn + "Error in host registration: HTTP Status Code: 503"},
       {"Warn"},
       {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    // A new harness for each row starts with empty queues and words, so nothing from an earlier
    // row can satisfy a later one.
    Harness h(std::string("register-") + r.name);
    if (r.reply) {
      h.svc.Script("PUT /hosts", *r.reply);
    } else {
      // Makes the dry run: the call yields no data and no results.
      h.svc.client->SetReadOnly(true);
    }
    registerClusterHosts(h.m, instances, {}, clusterHost(), parentHost());
    h.svc.client->SetReadOnly(false);

    const V lines = log.Lines();
    // Stops the test on a different count, because the loop below uses the same index for both
    // lists. Lines are compared by their beginning, as request errors go on with details after
    // "[sending ".
    ASSERT_EQ(lines.size(), r.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); i++) {
      EXPECT_TRUE(lines[i].starts_with(r.lines[i])) << lines[i];
    }
    EXPECT_EQ(h.words->Take(), r.words);
    const auto events = Drain(*h.m.events);
    ASSERT_EQ(events.size(), r.events.size());
    for (std::size_t i = 0; i < events.size(); i++) {
      EXPECT_EQ(events[i].Type, "Host Registration");
      EXPECT_EQ(events[i].Level, "warn");
      // The event is filed under the cluster host, not under the instance hosts that failed to
      // register.
      EXPECT_EQ(events[i].Host, kClusterId);
      EXPECT_TRUE(events[i].Message.starts_with(r.events[i])) << events[i].Message;
    }
  }
}

TEST(RegistrarTest, Deletion) {
  testing::LogCapture log;
  Harness h("delete");
  deleteClusterHost(h.m, knownHost(31, "docdb-1-a"));
  // The script covers this path alone, so the deletion of host 31 above got the service's ordinary
  // answer.
  h.svc.Script("DELETE /hosts/32", service::Reply{.status = 500, .body = "{}"});
  deleteClusterHost(h.m, knownHost(32, "docdb-1-b"));
  EXPECT_EQ(h.svc.Calls(), (V{"DELETE /hosts/31", "DELETE /hosts/32"}));
  const V lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kInfo + "Deleted host id 31 docdb-1-a(" + KeyOf("docdb-1-a") + ")");
  EXPECT_TRUE(lines[1].starts_with(kWarn + "Error deleting host id 32 docdb-1-b(" +
                                   KeyOf("docdb-1-b") + "): HTTP Status Code: 500"))
      << lines[1];
  // One word for two deletions: the successful one stores nothing, the failed one stores Warn.
  EXPECT_EQ(h.words->Take(), V{"Warn"});
}

// Two events made from equal arguments must still differ in their UUID. Its 32 characters leave no
// room for the hyphens of the usual 36-character form.
TEST(RegistrarTest, EventRecord) {
  const apiclient::Event a = event(17, "T", "info", "m");
  const apiclient::Event b = event(17, "T", "info", "m");
  EXPECT_EQ(a.Host, 17u);
  EXPECT_EQ(a.Type, "T");
  EXPECT_EQ(a.Level, "info");
  EXPECT_EQ(a.Message, "m");
  EXPECT_NEAR(a.Start, ts::Now(), 5);
  EXPECT_EQ(a.UUID.size(), 32u);
  EXPECT_NE(a.UUID, b.UUID);
  EXPECT_EQ(json::parse(ToJson(a).dump())["group"], "") << "nothing else set";
}

}  // namespace
}  // namespace zt::agent::test
