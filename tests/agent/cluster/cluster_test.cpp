// The cluster monitor's cycle against the service stand-in and a scripted DocumentDB API.
#include "agent/cluster/cluster.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "core/ts/ts.h"
#include "fixture.h"
#include "testing/logcapture/log_capture.h"

namespace zt::agent::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using V = std::vector<std::string>;


// Starting the loop looks up two hosts in turn, the cluster host 17 and then its parent 5. Later
// cycles on the same loop do not repeat these lookups.
const std::string kStart[] = {"GET /hosts?host=17&nest=&noCache=true",
                              "GET /hosts?host=5&nest=&noCache=true"};
const std::string kCredentials = "GET /hosts/17/credentials?type=docdb";
// The URL-encoded form of host=(^17 and not 17): what lies below host 17, without 17 itself.
// FakeService::answer() compares the query with the same encoded text, so if the client spells the
// filter differently, the fake no longer finds the cluster's hosts.
const std::string kBelow = "GET /hosts?host=%28%5E17+and+not+17%29&nest=&noCache=true";
const std::string kDescribeCluster = std::string("DescribeDBClusters ") + kClusterArn;
// The filter takes the identifier found in the cluster record, not the ARN, so this call can only
// follow a successful DescribeDBClusters.
const std::string kDescribeInstances = "DescribeDBInstances db-cluster-id=docdb-1";

// The calls of the service since the start of the loop.
V cycleCalls(FakeService& svc) {
  // The two lookups of kStart are dropped by position, without comparing them. The min() keeps the
  // erase in range when fewer than two calls were made.
  V calls = svc.Calls();
  calls.erase(calls.begin(), calls.begin() + std::min<std::size_t>(2, calls.size()));
  return calls;
}

// The calls since the last look.
class NewCalls {
 public:
  // The count starts at 0 and not at the current number of calls, so the first look also returns
  // calls made before this object existed. A test that wants one cycle's calls looks once
  // beforehand and throws the result away.
  explicit NewCalls(FakeService& svc) : svc_(svc) {}
  V operator()() {
    V all = svc_.Calls();
    // Slicing by position relies on the service's record of calls only growing between two looks.
    V fresh(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return fresh;
  }

 private:
  FakeService& svc_;
  std::size_t seen_ = 0;
};

// The user equals the one in the harness's cluster credentials, so "pass" alone decides whether a
// host is in line: "pw1" matches the harness's default, "old" does not. "host" and "port" belong
// to the instance and must survive a copy.
json instanceCredentials(const std::string& id, const std::string& pass) {
  return {{"host", id + ".example"}, {"port", "27017"}, {"user", "admin"}, {"pass", pass}};
}

TEST(InstanceKeyTest, IsTheHexMd5OfClusterIdAndArn) {
  // The literal pins the key itself. KeyOf() calls the same instanceKey(), so tests that build
  // their host uuids with it would still agree with each other if the formula changed, while hosts
  // registered under the old keys would no longer be matched.
  EXPECT_EQ(instanceKey(17, "arn:aws:rds:eu-west-1:123456789012:db:docdb-1-a"),
            "873d91fa29757633899089967de7d7fb");
}

TEST(ClusterCycleTest, FirstCycleModifyingTouchesNothingThenTheChangeIsOneEvent) {
  testing::LogCapture log;
  Harness h("first-modifying");
  // The uuid belongs to an instance that the API does not list, so a full cycle has to delete this
  // host. That it survives the first cycle shows that the cycle stopped early.
  h.svc.AddInstanceHost(31, KeyOf("gone"), "gone", instanceCredentials("gone", "pw1"));
  // From the outside in, the braces are the Result, the API output and its list of clusters. The
  // trailing {} is the empty error.
  h.docdb->SetClusters({{{Cluster("modifying")}}, {}});
  h.docdb->SetInstances({{{Instance("docdb-1-a")}}, {}});

  ASSERT_TRUE(h.Cycle());
  // The credentials are read before the status is known, because the ARN to describe comes from
  // them. A "modifying" answer then stops the cycle before tags, instances and the list of cluster
  // hosts.
  EXPECT_EQ(h.svc.Calls(), (V{kStart[0], kStart[1], kCredentials}));
  EXPECT_EQ(h.docdb->Calls(), V{kDescribeCluster});
  EXPECT_THAT(h.words->Take(), IsEmpty()) << "the check-in state is not touched";
  EXPECT_THAT(Drain(*h.m.vars), IsEmpty());
  EXPECT_THAT(Drain(*h.m.tagsCh), IsEmpty());
  EXPECT_THAT(Drain(*h.m.events), IsEmpty()) << "no status event on the first cycle";
  EXPECT_THAT(log.Lines(), IsEmpty());
  EXPECT_THAT(h.svc.HostIds(), ElementsAre(17, 5, 31)) << "nothing deleted";

  // The loop remembered "modifying" although that cycle skipped its work, so the change can be
  // reported now.
  h.docdb->SetClusters({{{Cluster("available")}}, {}});
  ASSERT_TRUE(h.Cycle());
  auto events = Drain(*h.m.events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "DocumentDB cluster status changed");
  EXPECT_EQ(events[0].Level, "info");
  EXPECT_EQ(events[0].Host, kClusterId);
  EXPECT_EQ(events[0].Message, "Cluster status changed from modifying to available");
  EXPECT_EQ(events[0].UUID.size(), 32u);
  EXPECT_NEAR(events[0].Start, ts::Now(), 5);
  EXPECT_EQ(Drain(*h.m.vars).size(), 1u);
  EXPECT_EQ(Drain(*h.m.tagsCh).size(), 1u);
  EXPECT_EQ(h.words->Take(), V{"OK"});
  auto lines = log.Lines();
  // Only the first two lines are compared, as the deletion of "gone" is logged too. Their order
  // shows that the status change is logged before instances are handled.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kInfo + "Cluster status changed from modifying to available");
  EXPECT_EQ(lines[1], kInfo + "New cluster instances: docdb-1-a (" + KeyOf("docdb-1-a") + ")");
  // The fake appends the registered host under its next free id, here 100, and erases host 31. The
  // cluster host and its parent stay in front.
  EXPECT_THAT(h.svc.HostIds(), ElementsAre(17, 5, 100)) << "registered a, deleted the gone one";

  ASSERT_TRUE(h.Cycle());
  EXPECT_THAT(Drain(*h.m.events), IsEmpty()) << "unchanged status";
}

// A cluster that stays transitional gives one event, at the change.
TEST(ClusterCycleTest, TransitionalStatusesSkipTheRestOfTheCycle) {
  Harness h("transitional");
  // The second value tells whether the cycle goes on. The comparison is exact and case-sensitive:
  // "Creating" and an empty status are not among the skipping ones, so both get a full cycle.
  const std::pair<const char*, bool> rows[] = {{"available", true},
                                               {"creating", false},
                                               {"deleting", false},
                                               {"renaming", false},
                                               {"modifying", false},
                                               {"modifying", false},
                                               {"migration-failed", false},
                                               {"inaccessible-encryption-credentials", false},
                                               {"backing-up", true},
                                               {"Creating", true},
                                               {"", true}};
  for (auto [status, ready] : rows) {
    h.docdb->SetClusters({{{Cluster(status)}}, {}});
    // A full cycle asks the API three times, for the cluster, its tags and its instances. A
    // skipped one asks for the cluster only.
    const std::size_t before = h.docdb->Calls().size();
    ASSERT_TRUE(h.Cycle()) << status;
    EXPECT_EQ(h.docdb->Calls().size() - before, ready ? 3u : 1u) << status;
  }
  // Eleven rows make ten transitions. The repeated "modifying" gives no event, which leaves nine.
  // The first row has no earlier status to differ from.
  EXPECT_EQ(Drain(*h.m.events).size(), 9u) << "one per change, none for modifying->modifying";
}

// Mended: a change first seen by a cycle that skips is still copied by the next full cycle, and
// hosts that differed before the first full cycle are brought in line by it.
TEST(ClusterCycleTest, PasswordChangeDuringModifyingIsPropagatedLater) {
  testing::LogCapture log;
  Harness h("password-change");
  h.svc.AddInstanceHost(31, KeyOf("docdb-1-a"), "docdb-1-a",
                        instanceCredentials("docdb-1-a", "pw1"));
  // Host 31 already has the cluster's "pw1" and host 32 does not. The first full cycle must
  // therefore read both hosts but needs to write only 32.
  h.svc.AddInstanceHost(32, KeyOf("docdb-1-b"), "docdb-1-b",
                        instanceCredentials("docdb-1-b", "old"));
  h.docdb->SetInstances({{{Instance("docdb-1-a"), Instance("docdb-1-b")}}, {}});
  NewCalls calls(h.svc);

  h.docdb->SetClusters({{{Cluster("modifying")}}, {}});
  ASSERT_TRUE(h.Cycle());
  h.docdb->SetClusters({{{Cluster("available")}}, {}});
  ASSERT_TRUE(h.Cycle());
  // A superset check, because this first look also returns the start's lookups, the calls of the
  // skipped cycle and the listing of cluster hosts.
  EXPECT_THAT(calls(),
              ::testing::IsSupersetOf({std::string("GET /hosts/31/credentials?type=docdb"),
                                       std::string("GET /hosts/32/credentials?type=docdb"),
                                       std::string("PUT /hosts/32/credentials?type=docdb")}));
  EXPECT_EQ(h.svc.Credentials(32), instanceCredentials("docdb-1-b", "pw1"));

  // The password changes and puts the cluster into "modifying" for a cycle.
  h.svc.SetCredentials(kClusterId, {{"arn", kClusterArn}, {"user", "admin"}, {"pass", "pw2"}});
  h.docdb->SetClusters({{{Cluster("modifying")}}, {}});
  ASSERT_TRUE(h.Cycle());
  // The skipped cycle reads the new password but must not record it as already copied. If it did,
  // the next full cycle would see no change and the hosts would keep "pw1".
  EXPECT_EQ(calls(), V{kCredentials});
  h.docdb->SetClusters({{{Cluster("available")}}, {}});
  ASSERT_TRUE(h.Cycle());
  // The cluster's credentials carry an ARN and no host or port. The instances still have their own
  // host and port afterwards, so the copy merges the shared keys instead of replacing the whole
  // set.
  EXPECT_EQ(h.svc.Credentials(31), instanceCredentials("docdb-1-a", "pw2"));
  EXPECT_EQ(h.svc.Credentials(32), instanceCredentials("docdb-1-b", "pw2"));
  auto lines = log.Lines();
  EXPECT_THAT(lines, ::testing::Contains(
                         kInfo + "Successfully updated common credentials for host docdb-1-a(" +
                         KeyOf("docdb-1-a") + ")"));

  // Discards the calls of the cycle that copied the password. The next cycle sees unchanged
  // cluster credentials and so does not read the credentials of the single hosts at all.
  calls();
  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(calls(), (V{kCredentials, kBelow})) << "nothing to propagate";
}

TEST(ClusterCycleTest, PropagationFailureOnTheFirstOfThreeHosts) {
  struct Row {
    const char* name;
    const char* call;  // the first host's call that fails
    const char* line;
  } rows[] = {
      {"read", "GET /hosts/{}/credentials", "Failed retrieving credentials for host {}({}): "},
      {"write", "PUT /hosts/{}/credentials", "Failed setting credentials for host {}({}): "},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    Harness h(std::string("propagation-failure-") + r.name);
    std::vector<std::pair<std::string, std::string>> byUuid;  // uuid, instance
    for (const char* id : {"docdb-1-a", "docdb-1-b", "docdb-1-c"})
      byUuid.emplace_back(KeyOf(id), id);
    // Hosts are visited in uuid order, not by name or id. Handing out ids 31, 32 and 33 along the
    // sorted uuids makes host 31 the first one visited, so the scripted failure hits before the
    // other two have been written.
    std::sort(byUuid.begin(), byUuid.end());
    std::uint64_t hostId = 31;
    std::vector<aws::DBInstance> instances;
    for (auto& [uuid, id] : byUuid) {
      h.svc.AddInstanceHost(hostId++, uuid, id, instanceCredentials(id, "old"));
      instances.push_back(Instance(id));
    }
    h.docdb->SetInstances({{instances}, {}});
    // Scripts are matched without the query, so the key is "GET /hosts/31/credentials". The
    // recorded calls do have the query, which is why it is added when the writes are compared
    // below.
    const std::string failing = fmt::format(fmt::runtime(r.call), 31);
    h.svc.Script(failing, service::Reply{.status = 500, .body = "{}"});
    NewCalls calls(h.svc);

    ASSERT_TRUE(h.Cycle());
    V writes;
    for (const std::string& c : calls()) {
      // The prefix matches credential writes to hosts 31 to 33, but not the registration call,
      // which is "PUT /hosts?multi=true".
      if (c.starts_with("PUT /hosts/3")) writes.push_back(c);
    }
    // In the read case no host is written. In the write case the one attempt on host 31 is
    // recorded, since the fake logs failed requests too, and hosts 32 and 33 are not tried.
    EXPECT_EQ(writes, r.name == std::string("read") ? V{} : V{failing + "?type=docdb"})
        << "nothing written after the failure";
    // The failure sets "Warn", yet the cycle goes on to its end and reports "OK".
    EXPECT_EQ(h.words->Take(), (V{"Warn", "OK"}));
    const std::string prefix =
        kWarn + fmt::format(fmt::runtime(r.line), byUuid[0].second, byUuid[0].first);
    auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(prefix + "HTTP Status Code: 500");
    })) << prefix;

    // The cluster's password is the same as in the failed cycle, so a retry happens only if that
    // failure left the credentials marked as not copied. Each of the three hosts is read again,
    // and each ends with "pw1".
    h.svc.Unscript(failing);
    ASSERT_TRUE(h.Cycle());
    auto again = calls();
    for (std::uint64_t id : {31, 32, 33}) {
      EXPECT_THAT(again,
                  ::testing::Contains(fmt::format("GET /hosts/{}/credentials?type=docdb", id)));
      EXPECT_EQ(h.svc.Credentials(id)["pass"], "pw1") << id;
    }
    EXPECT_EQ(h.words->Take(), V{"OK"});
  }
}

TEST(ClusterCycleTest, ANewClientOnlyForANewRegion) {
  Harness h("region");
  ASSERT_TRUE(h.Cycle());
  // Another account and another cluster, but the same region. The existing client is kept while
  // the describe call must already use the new ARN.
  const std::string otherAccount = "arn:aws:rds:eu-west-1:999999999999:cluster:docdb-2";
  h.svc.SetCredentials(kClusterId, {{"arn", otherAccount}});
  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(h.resolver->Regions(), V{"eu-west-1"}) << "same region, same client";
  h.svc.SetCredentials(kClusterId, {{"arn", "arn:aws:rds:us-east-1:123456789012:cluster:docdb-1"}});
  ASSERT_TRUE(h.Cycle());
  // The resolver records each request for a client, so two entries over three cycles mean that the
  // second cycle asked for none.
  EXPECT_EQ(h.resolver->Regions(), (V{"eu-west-1", "us-east-1"}));
  V describes;
  for (const std::string& c : h.docdb->Calls()) {
    if (c.starts_with("DescribeDBClusters")) describes.push_back(c);
  }
  EXPECT_EQ(describes,
            (V{kDescribeCluster, "DescribeDBClusters " + otherAccount,
               "DescribeDBClusters arn:aws:rds:us-east-1:123456789012:cluster:docdb-1"}));
}

TEST(ClusterCycleTest, InstancesAgainstKnownHosts) {
  struct Row {
    const char* name;
    std::vector<aws::DBInstance> instances;
    V wantCalls;  // service calls after the host list
    V wantLines;
  };
  const std::string a = KeyOf("docdb-1-a"), b = KeyOf("docdb-1-b");
  Row rows[] = {
      {"no instances: all deleted",
       {},
       {"DELETE /hosts/31", "DELETE /hosts/32"},
       {kInfo + "Deleted host id 31 docdb-1-a(" + a + ")",
        kInfo + "Deleted host id 32 docdb-1-b(" + b + ")"}},
      {"a creating instance is left out and its host deleted",
       {Instance("docdb-1-a"), Instance("docdb-1-b", "creating")},
       {"DELETE /hosts/32"},
       {kInfo + "Cluster instance docdb-1-b is being created",
        kInfo + "Deleted host id 32 docdb-1-b(" + b + ")"}},
      {"all known: no registration", {Instance("docdb-1-b"), Instance("docdb-1-a")}, {}, {}},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    Harness h(std::string("instances-") + r.name);
    h.svc.AddInstanceHost(31, a, "docdb-1-a", instanceCredentials("docdb-1-a", "pw1"));
    h.svc.AddInstanceHost(32, b, "docdb-1-b", instanceCredentials("docdb-1-b", "pw1"));
    // The first cycle runs with both instances listed, so hosts 31 and 32 are known and in line
    // before the row's answer arrives. Its calls and log lines are then discarded.
    h.docdb->SetInstances({{{Instance("docdb-1-a"), Instance("docdb-1-b")}}, {}});
    ASSERT_TRUE(h.Cycle());
    NewCalls calls(h.svc);
    calls();
    log.Lines();
    h.docdb->SetInstances({{r.instances}, {}});
    ASSERT_TRUE(h.Cycle());
    // No row expects "PUT /hosts?multi=true", nor a read of a single host's credentials, because
    // the shared credentials have not changed since the first cycle.
    V want{kCredentials, kBelow};
    want.insert(want.end(), r.wantCalls.begin(), r.wantCalls.end());
    // Compared without order, as deletions need not follow the host ids. The ids belong to uuids
    // that are hashes.
    EXPECT_THAT(calls(), ::testing::UnorderedElementsAreArray(want));
    EXPECT_THAT(log.Lines(), ::testing::UnorderedElementsAreArray(r.wantLines));
    // One "OK" for each of the two cycles: deleting hosts is normal work and leaves no warning in
    // the check-in state.
    EXPECT_EQ(h.words->Take(), (V{"OK", "OK"}));
  }
}

// A host goes only in the first cycle whose cluster record no longer lists its instance; an
// instance of another cluster is never registered.
TEST(ClusterCycleTest, GuardsAgainstAnAnswerThatDoesNotFitTheCluster) {
  testing::LogCapture log;
  Harness h("guards");
  const std::string a = KeyOf("docdb-1-a"), b = KeyOf("docdb-1-b");
  h.svc.AddInstanceHost(31, a, "docdb-1-a", instanceCredentials("docdb-1-a", "pw1"));
  h.svc.AddInstanceHost(32, b, "docdb-1-b", instanceCredentials("docdb-1-b", "pw1"));
  aws::DBCluster both = Cluster("available");
  // The cluster record still lists docdb-1-b while the instance answer below lacks it. The two
  // answers disagree, and in that case host 32 has to stay.
  both.DBClusterMembers = {{"docdb-1-a", true}, {"docdb-1-b", false}};
  aws::DBInstance foreign = Instance("other-a");
  // The instance comes back from the call although its cluster identifier is not docdb-1.
  // Registering it would place a host of another cluster below host 17.
  foreign.DBClusterIdentifier = "other";
  h.docdb->SetClusters({{{both}}, {}});
  h.docdb->SetInstances({{{Instance("docdb-1-a"), foreign}}, {}});
  ASSERT_TRUE(h.Cycle());
  NewCalls calls(h.svc);
  // The first look covers the start and the whole first cycle. "PUT /hosts?" is the registration
  // call, while writes of credentials go to "PUT /hosts/<id>/credentials".
  for (const std::string& c : calls())
    EXPECT_FALSE(c.starts_with("DELETE") || c.starts_with("PUT /hosts?")) << c;
  const V kept = {kCredentials, kBelow};
  EXPECT_THAT(log.Lines(),
              ElementsAre(kWarn + "Cluster instance other-a belongs to DocumentDB cluster other, "
                                  "not docdb-1: left out",
                          kWarn + "Not deleting host id 32 docdb-1-b(" + b +
                              "): instance docdb-1-b is still a member of DocumentDB cluster "
                              "docdb-1"));
  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(calls(), kept) << "held back again while still a member";
  EXPECT_EQ(log.Lines().size(), 2u);

  // Removes docdb-1-b from the members. Now both answers agree that it is gone, and the deletion
  // held back twice goes through. The foreign instance is still in the answer and is warned about
  // again.
  both.DBClusterMembers.pop_back();
  h.docdb->SetClusters({{{both}}, {}});
  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(calls(), (V{kCredentials, kBelow, "DELETE /hosts/32"}));
  EXPECT_EQ(log.Lines(), (V{kWarn + "Cluster instance other-a belongs to DocumentDB cluster "
                                    "other, not docdb-1: left out",
                            kInfo + "Deleted host id 32 docdb-1-b(" + b + ")"}));
  EXPECT_EQ(h.words->Take(), (V{"OK", "OK", "OK"}));
}

TEST(ClusterCycleTest, DuplicateUuidsTheLaterHostCounts) {
  Harness h("duplicates");
  // Found hosts are keyed by uuid, so 42 replaces 41 in the map. With no instances in the answer,
  // the surviving entry is deleted and 41 is not touched in this cycle.
  h.svc.AddInstanceHost(41, KeyOf("gone"), "first", json::object());
  h.svc.AddInstanceHost(42, KeyOf("gone"), "second", json::object());
  ASSERT_TRUE(h.Cycle());
  V deletes;
  for (const std::string& c : cycleCalls(h.svc)) {
    if (c.starts_with("DELETE")) deletes.push_back(c);
  }
  EXPECT_EQ(deletes, V{"DELETE /hosts/42"});
}

TEST(ClusterCycleTest, ClusterHostsAreTheLiveDocdbHostsBelowTheCluster) {
  testing::LogCapture log;
  FakeService svc;
  // The fake returns all five hosts, as each has cluster 17, so the filtering seen here is done by
  // getClusterHosts(). Type "mongo" is dropped with a warning, status 2 and a set "deleted" are
  // dropped silently, and 35 replaces 31 under "u1".
  svc.AddInstanceHost(31, "u1", "a", json());
  svc.AddHost(
      {{"id", 32}, {"uuid", "u2"}, {"cluster", kClusterId}, {"name", "b"}, {"type", "mongo"}});
  svc.AddHost(
      {{"id", 33}, {"uuid", "u3"}, {"cluster", kClusterId}, {"type", "docdb"}, {"status", 2}});
  svc.AddHost(
      {{"id", 34}, {"uuid", "u4"}, {"cluster", kClusterId}, {"type", "docdb"}, {"deleted", 9}});
  svc.AddInstanceHost(35, "u1", "a-again", json());
  apiHostsClient hosts(svc.client);
  auto [found, err] = getClusterHosts(hosts, kClusterId);
  ASSERT_FALSE(err) << err.message();
  // getClusterHosts() is called without a loop, so the two starting lookups are absent.
  EXPECT_EQ(svc.Calls(), V{kBelow});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found["u1"].ID, 35u);
  EXPECT_EQ(log.Lines(), V{kWarn + "Unexpected host type mongo for host b(u2)"});

  // This key covers each listing whatever its query, so the one script fails both the search below
  // the cluster and the lookup of a single host.
  svc.Script("GET /hosts", service::Reply{.status = 503, .body = "{}"});
  EXPECT_TRUE(getClusterHosts(hosts, kClusterId).err);
  EXPECT_TRUE(getHost(hosts, kClusterId).err);
}

// An AWS failure or an answer that cannot be matched never deletes a host; the next good answer
// does.
TEST(ClusterCycleTest, NothingIsDeletedWithoutASuccessfulAnswer) {
  struct Row {
    const char* name;
    std::function<void(Harness&)> fail;
    V words;
    const char* line;
  } rows[] = {
      {"instances call fails",
       [](Harness& h) {
         h.docdb->SetInstances({{}, Error("DescribeDBInstances: Throttling")});
       },
       {"Error"},
       "Failed to describe DocumentDB cluster instances: DescribeDBInstances: Throttling"},
      {"an instance without ARN",
       [](Harness& h) {
         // The key of a host is built from the instance's ARN. Without one the instance cannot be
         // matched, and going on would make its host look gone, so the whole answer is refused.
         aws::DBInstance i = Instance("docdb-1-x");
         i.DBInstanceArn.reset();
         h.docdb->SetInstances({{{i}}, {}});
       },
       {"Error"},
       "Failed to describe DocumentDB cluster instances: instance docdb-1-x has no ARN"},
      {"host list fails",
       [](Harness& h) { h.svc.Script("GET /hosts", service::Reply{.status = 500, .body = "{}"}); },
       {"Error"},
       "Failed to fetch hosts for cluster 17: HTTP Status Code: 500"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    Harness h(std::string("no-delete-") + r.name);
    h.svc.AddInstanceHost(31, KeyOf("docdb-1-a"), "docdb-1-a",
                          instanceCredentials("docdb-1-a", "pw1"));
    h.docdb->SetInstances({{{Instance("docdb-1-a")}}, {}});
    ASSERT_TRUE(h.Cycle());  // starts the loop before any scripted failure
    h.words->Take();
    r.fail(h);
    // The first look throws away the calls of the good cycle, so that the loop below checks the
    // failing one alone.
    NewCalls calls(h.svc);
    calls();
    ASSERT_TRUE(h.Cycle());
    for (const std::string& c : calls())
      EXPECT_FALSE(c.starts_with("DELETE") || c.starts_with("PUT /hosts?")) << c;
    // "Error" without a following "OK" means the cycle was cut short. Cycle() still returned true,
    // so the loop carries on, unlike in ErrorsThatEndTheLoop.
    EXPECT_EQ(h.words->Take(), r.words);
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(kWarn + r.line)) << lines.back();
  }
}

TEST(ClusterCycleTest, FailedTagListingSendsNoTagsAndTheCycleGoesOn) {
  testing::LogCapture log;
  Harness h("tags-failure");
  h.docdb->SetTags({{}, Error("ListTagsForResource: AccessDenied")});
  ASSERT_TRUE(h.Cycle());
  EXPECT_THAT(Drain(*h.m.tagsCh), IsEmpty());
  EXPECT_EQ(Drain(*h.m.vars).size(), 1u);
  // The failed listing is reported, but the rest of the cycle runs and ends in "OK". The variables
  // are queued all the same, and no empty tag set is sent in place of the missing one.
  EXPECT_EQ(h.words->Take(), (V{"Error", "OK"}));
  EXPECT_EQ(log.Lines(),
            V{kWarn + "Failed to list DocumentDB cluster tags: ListTagsForResource: AccessDenied"});
}

TEST(ClusterCycleTest, NoTagsQueueNoTagCall) {
  Harness h("no-tags");
  // A null queue means nobody takes tags, so the ListTagsForResource call is left out as well.
  h.m.tagsCh = nullptr;
  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(h.docdb->Calls(), (V{kDescribeCluster, kDescribeInstances}));
}

TEST(ClusterCycleTest, ErrorsThatEndTheLoop) {
  struct Row {
    const char* name;
    std::function<void(Harness&)> setup;
    std::string line;  // the WARN line begins with it
  } rows[] = {
      {"credentials fail",
       [](Harness& h) {
         h.svc.Script("GET /hosts/17/credentials", service::Reply{.status = 500, .body = "{}"});
       },
       "Failed to fetch credentials for DocumentDB cluster host 17: HTTP Status Code: 500"},
      {"no credentials", [](Harness& h) { h.svc.SetCredentials(kClusterId, json()); },
       "Failed to fetch credentials for DocumentDB cluster host 17: <nil>"},
      {"no arn",
       [](Harness& h) {
         h.svc.SetCredentials(kClusterId, {{"user", "u"}});
       },
       "DocumentDB cluster ARN is empty"},
      {"empty arn",
       [](Harness& h) {
         h.svc.SetCredentials(kClusterId, {{"arn", ""}});
       },
       "DocumentDB cluster ARN is empty"},
      {"bad arn",
       [](Harness& h) {
         h.svc.SetCredentials(kClusterId, {{"arn", "docdb-1"}});
       },
       "Failed to parse DocumentDB cluster ARN: arn: invalid prefix"},
      {"no client", [](Harness& h) { h.resolver->Fail(Error("no credential source")); },
       "Failed to create AWS session: no credential source"},
      {"describe fails",
       [](Harness& h) {
         h.docdb->SetClusters({{}, Error("DescribeDBClusters: Throttling")});
       },
       "Failed to describe DocumentDB cluster: DescribeDBClusters: Throttling"},
      {"no cluster",
       [](Harness& h) {
         h.docdb->SetClusters({{}, {}});
       },
       std::string("Describing DocumentDB cluster with ARN ") + kClusterArn +
           " produced 0 records, expected 1"},
      {"a cluster without identifier",
       [](Harness& h) {
         aws::DBCluster c = Cluster("available");
         c.DBClusterIdentifier.reset();
         h.docdb->SetClusters({{{c}}, {}});
       },
       std::string("Describing DocumentDB cluster with ARN ") + kClusterArn +
           " produced a record without DBClusterIdentifier"},
      {"two clusters",
       [](Harness& h) {
         h.docdb->SetClusters({{{Cluster("available"), Cluster("available")}}, {}});
       },
       std::string("Describing DocumentDB cluster with ARN ") + kClusterArn +
           " produced 2 records, expected 1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    Harness h(std::string("fatal-") + r.name);
    r.setup(h);
    // The start itself succeeds in these rows, as Cycle() would otherwise record a failure. The
    // false comes from the cycle, and it tells the caller to end the loop.
    EXPECT_FALSE(h.Cycle());
    EXPECT_EQ(h.words->Take(), V{"Error"});
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kWarn + r.line)) << lines[0];
  }
}

TEST(ClusterCycleTest, TheLoopNeedsTheClusterHostAndItsParent) {
  struct Row {
    const char* name;
    std::function<void(FakeService&)> setup;
    std::string line;
  } rows[] = {
      {"no cluster host", [](FakeService&) {},
       "Failed to fetch the cluster host 17: unexpected response retrieving host 17"},
      {"no parent",
       [](FakeService& s) {
         // Without a "parent" field the parent id is 0. The fake answers a lookup of an unknown id
         // with status 200 and an empty list, so this ends as an unexpected response and not as an
         // HTTP error.
         s.AddHost({{"id", kClusterId}, {"type", "docdb"}});
       },
       "Failed to fetch the parent host 0: unexpected response retrieving host 0"},
      {"list fails",
       [](FakeService& s) { s.Script("GET /hosts", service::Reply{.status = 502, .body = "{}"}); },
       "Failed to fetch the cluster host 17: HTTP Status Code: 502"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::LogCapture log;
    FakeService svc;
    r.setup(svc);
    // The monitor is built by hand because Harness adds the cluster host and its parent, which
    // these rows need to be absent.
    clusterMonitor m;
    m.hosts = std::make_shared<apiHostsClient>(svc.client);
    m.state = checkin::StartWithTimeout(std::string("start-") + r.name, std::chrono::seconds(0));
    m.hostID = kClusterId;
    // Subscribed before the start, so that the "Error" set by startPolling() is caught.
    StateWords words(m.state);
    EXPECT_FALSE(startPolling(m));
    EXPECT_EQ(words.Take(), V{"Error"});
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(kWarn + r.line)) << lines[0];
  }
}

}  // namespace
}  // namespace zt::agent::test
