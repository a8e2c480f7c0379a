// Which instances a cycle counts, and which hosts it deletes or keeps.
#include "agent/cluster/instance_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace zt::agent::test {
namespace {

using V = std::vector<std::string>;

// Checks how planInstances sorts a cluster's listed instances and known hosts into counted, added,
// left out, deleted and held. The helpers build its inputs: hosts that carry the same KeyOf UUID
// as their map key, instances whose cluster id can be replaced, and a cluster record with a chosen
// member list. The table test turns the resulting plan back into instance ids and host names, so
// its rows can be read without UUIDs.
apiclient::Host hostOf(std::uint64_t id, const std::string& instanceId) {
  apiclient::Host h;
  h.ID = id;
  h.UUID = KeyOf(instanceId);
  h.Name = instanceId;
  h.Type = kHostType;
  return h;
}

// Passing nullopt removes the cluster id altogether, which gives an instance that names no
// cluster.
aws::DBInstance ofCluster(aws::DBInstance i, std::optional<std::string> cluster) {
  i.DBClusterIdentifier = std::move(cluster);
  return i;
}

// Membership is what separates held from deleted: a known host that is not counted is kept while
// the cluster record still names its instance.
aws::DBCluster withMembers(const V& members) {
  aws::DBCluster c = Cluster("available");
  for (const std::string& m : members) c.DBClusterMembers.push_back({m, false});
  return c;
}

TEST(InstancePlanTest, CountsTheClustersInstancesAndKeepsListedMembers) {
  struct Row {
    const char* name;
    V members;  // of the cluster record
    std::vector<aws::DBInstance> listed;
    V counted;    // instance ids of the plan's instances
    V added;      // instance ids without a host
    V leftOut;    // "<id>:creating" or "<id>:<cluster>"
    V deletions;  // host names
    V held;       // host names
  } rows[] = {
      {"all known",
       {"docdb-1-a", "docdb-1-b"},
       {Instance("docdb-1-a"), Instance("docdb-1-b")},
       {"docdb-1-a", "docdb-1-b"},
       {},
       {},
       {},
       {}},
      {"a new one and a gone one",
       {"docdb-1-a", "docdb-1-c"},
       {Instance("docdb-1-c"), Instance("docdb-1-a")},
       {"docdb-1-a", "docdb-1-c"},
       {"docdb-1-c"},
       {},
       {"docdb-1-b"},
       {}},
      {"an empty list while the cluster still has both members",
       {"docdb-1-a", "docdb-1-b"},
       {},
       {},
       {},
       {},
       {},
       {"docdb-1-a", "docdb-1-b"}},
      {"an empty list and no members", {}, {}, {}, {}, {}, {"docdb-1-a", "docdb-1-b"}, {}},
      {"another cluster's instances are left out",
       {"docdb-1-a"},
       {Instance("docdb-1-a"), ofCluster(Instance("other-a"), "other"),
        ofCluster(Instance("docdb-1-b"), std::nullopt)},
       {"docdb-1-a"},
       {},
       {"other-a:other", "docdb-1-b:"},
       {"docdb-1-b"},
       {}},
      {"a creating member is held, not deleted",
       {"docdb-1-a", "docdb-1-b"},
       {Instance("docdb-1-a"), Instance("docdb-1-b", "creating")},
       {"docdb-1-a"},
       {},
       {"docdb-1-b:creating"},
       {},
       {"docdb-1-b"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from these two known hosts, so its deletions and held lists are to be read
    // against docdb-1-a and docdb-1-b. In the second row docdb-1-c has no host and is added, while
    // docdb-1-b is neither listed nor a member and is deleted.
    ClusterHosts hosts{{KeyOf("docdb-1-a"), hostOf(31, "docdb-1-a")},
                       {KeyOf("docdb-1-b"), hostOf(32, "docdb-1-b")}};
    instancePlan plan = planInstances(kClusterId, withMembers(r.members), r.listed, hosts);
    EXPECT_FALSE(plan.withoutArn);
    V counted, added, leftOut, deletions, held;
    for (const auto& [key, i] : plan.instances) {
      EXPECT_EQ(key, KeyOf(*i.DBInstanceIdentifier));
      counted.push_back(*i.DBInstanceIdentifier);
    }
    // The added list holds keys into plan.instances, so at() throws if the plan adds something it
    // did not count.
    for (const std::string& key : plan.added) {
      added.push_back(*plan.instances.at(key).DBInstanceIdentifier);
    }
    for (const leftOutInstance& l : plan.leftOut) {
      leftOut.push_back(l.id + ":" + (l.creating ? "creating" : l.cluster));
    }
    for (const apiclient::Host& h : plan.deletions) deletions.push_back(h.Name);
    for (const apiclient::Host& h : plan.held) held.push_back(h.Name);
    // The plan's instances come out in key order, not in the order of their ids, hence the
    // comparison without order; the left-out instances must keep the order of the list.
    EXPECT_THAT(counted, ::testing::UnorderedElementsAreArray(r.counted));
    EXPECT_EQ(added, r.added);
    EXPECT_EQ(leftOut, r.leftOut);
    EXPECT_THAT(deletions, ::testing::UnorderedElementsAreArray(r.deletions));
    EXPECT_THAT(held, ::testing::UnorderedElementsAreArray(r.held));
  }
}

// The known host docdb-1-a is neither listed nor a member, so an ordinary plan would delete it.
// One instance without an ARN must stop that, even when a complete instance comes before it in the
// list.
TEST(InstancePlanTest, AnInstanceWithoutArnTouchesNothing) {
  aws::DBInstance bare = Instance("docdb-1-x");
  bare.DBInstanceArn.reset();
  ClusterHosts hosts{{KeyOf("docdb-1-a"), hostOf(31, "docdb-1-a")}};
  instancePlan plan =
      planInstances(kClusterId, withMembers({}), {Instance("docdb-1-b"), bare}, hosts);
  EXPECT_EQ(plan.withoutArn, "docdb-1-x");
  EXPECT_TRUE(plan.deletions.empty());
}

}  // namespace
}  // namespace zt::agent::test
