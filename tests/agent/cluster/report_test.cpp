// What the monitor reports about the cluster itself: status events, variables and tags.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "agent/cluster/status.h"
#include "agent/cluster/tags.h"
#include "agent/cluster/variables.h"
#include "fixture.h"
#include "testing/logcapture/log_capture.h"

namespace zt::agent::test {
namespace {

using V = std::vector<std::string>;
using std::chrono::seconds;


// Checks what the monitor reports about its cluster from one DBCluster record: a status
// comparison, a map of text variables, and a payload of tags fetched from the service. The tests
// call the conversions directly, or hand a Harness monitor a cluster and drain the channel the
// result arrives on. A null channel pointer means the report has nowhere to go, and the call must
// still return normally. Log output is captured where silence or the exact lines matter.
TEST(StatusTest, ChangesWithoutAnEventsQueueAreNotReported) {
  testing::LogCapture log;
  Harness h("status-no-events");
  h.m.events = nullptr;
  // The result goes with the first record, true for available and false for modifying, and must
  // stay usable without a queue.
  EXPECT_TRUE(checkClusterStatus(h.m, Cluster("available"), Cluster("modifying")));
  EXPECT_FALSE(checkClusterStatus(h.m, Cluster("modifying"), Cluster("available")));
  EXPECT_THAT(log.Lines(), ::testing::IsEmpty());
}

TEST(VariablesTest, EveryFieldInItsTextForm) {
  aws::DBCluster c = Cluster("available");
  c.BackupRetentionPeriod = 7;
  // 1683195072 s is 2023-05-04T10:11:12Z; the text has whole seconds, so the 345 ms must be
  // dropped.
  c.ClusterCreateTime = aws::Time(seconds(1683195072)) + std::chrono::milliseconds(345);
  c.DBClusterParameterGroup = "default.docdb5.0";
  c.DBSubnetGroup = "default";
  c.DbClusterResourceId = "cluster-ABC";
  c.DeletionProtection = true;
  c.Endpoint = "docdb-1.cluster-x.eu-west-1.docdb.amazonaws.com";
  c.Engine = "docdb";
  c.EngineVersion = "5.0.0";
  c.HostedZoneId = "ZMESEXB7ZGGQ3";
  // One day before the epoch: a negative time is a real date and must not be taken for an absent
  // one.
  c.LatestRestorableTime = aws::Time(seconds(-86400));
  c.MasterUsername = "admin";
  c.MultiAZ = false;
  c.Port = 27017;
  c.ReaderEndpoint = "docdb-1.cluster-ro-x.eu-west-1.docdb.amazonaws.com";
  c.StorageEncrypted = true;
  // The writer is second, so its name has to come from the flag and not from the position.
  c.DBClusterMembers = {{"docdb-1-a", false}, {"docdb-1-b", true}};
  const apiclient::StringMap want = {
      {"docdb.BackupRetentionPeriod", "7"},
      {"docdb.ClusterCreateTime", "2023-05-04T10:11:12Z"},
      {"docdb.DBClusterArn", kClusterArn},
      {"docdb.DBClusterIdentifier", "docdb-1"},
      {"docdb.DBClusterParameterGroup", "default.docdb5.0"},
      {"docdb.DBSubnetGroup", "default"},
      {"docdb.DbClusterResourceId", "cluster-ABC"},
      {"docdb.DeletionProtection", "true"},
      {"docdb.Endpoint", "docdb-1.cluster-x.eu-west-1.docdb.amazonaws.com"},
      {"docdb.Engine", "docdb"},
      {"docdb.EngineVersion", "5.0.0"},
      {"docdb.HostedZoneId", "ZMESEXB7ZGGQ3"},
      {"docdb.LatestRestorableTime", "1969-12-31T00:00:00Z"},
      {"docdb.MasterUsername", "admin"},
      {"docdb.MultiAZ", "false"},
      {"docdb.Port", "27017"},
      {"docdb.ReaderEndpoint", "docdb-1.cluster-ro-x.eu-west-1.docdb.amazonaws.com"},
      {"docdb.Status", "available"},
      {"docdb.StorageEncrypted", "true"},
      {"docdb.DBClusterWriter", "docdb-1-b"},
      {"docdb.DBClusterMembers", "docdb-1-a, docdb-1-b"},
  };
  EXPECT_EQ(clusterVars(c), want);
  // A key listed twice above would collapse into one entry unnoticed; the count shows that all are
  // distinct.
  EXPECT_EQ(want.size(), 21u);
}

TEST(VariablesTest, AbsentFieldsAndMembers) {
  const struct {
    const char* name;
    std::vector<aws::DBClusterMember> members;
    const char* membersText;
    // nullopt means the key must be missing; an empty string means a writer is flagged but has no
    // identifier.
    std::optional<std::string> writer;
  } rows[] = {
      {"no members", {}, "", std::nullopt},
      {"no writer", {{"a", false}, {"b", std::nullopt}}, "a, b", std::nullopt},
      {"the last writer", {{"a", true}, {"b", true}}, "a, b", "b"},
      {"absent identifiers",
       {{std::nullopt, true}, {"b", false}, {std::nullopt, false}},
       ", b",
       ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    aws::DBCluster c;
    c.DBClusterMembers = r.members;
    apiclient::StringMap vars = clusterVars(c);
    EXPECT_EQ(vars["docdb.DBClusterMembers"], r.membersText);
    // Looked up with find because operator[] would insert an empty string and hide whether the key
    // was there.
    auto writer = vars.find("docdb.DBClusterWriter");
    EXPECT_EQ(writer == vars.end() ? std::nullopt : std::optional(writer->second), r.writer);
    EXPECT_EQ(vars["docdb.Port"], "0");
    EXPECT_EQ(vars["docdb.BackupRetentionPeriod"], "0");
    // An unset time prints as year 1, not as 1970, so it differs from a real timestamp of zero.
    EXPECT_EQ(vars["docdb.ClusterCreateTime"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(vars["docdb.LatestRestorableTime"], "0001-01-01T00:00:00Z");
    EXPECT_EQ(vars["docdb.MultiAZ"], "false");
    EXPECT_EQ(vars["docdb.Status"], "");
  }
}

TEST(VariablesTest, OneMapPerCallOnlyWithAQueue) {
  Harness h("vars");
  sendClusterVars(h.m, Cluster("available"));
  auto sent = Drain(*h.m.vars);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], clusterVars(Cluster("available")));
  h.m.vars = nullptr;
  sendClusterVars(h.m, Cluster("available"));  // nothing to send it on
}

// The rows fix the rule: one '=' with text on both sides, made of ASCII letters, digits and a few
// punctuation marks; blanks, slashes, newlines and non-ASCII bytes are refused.
TEST(TagsTest, Pattern) {
  const std::pair<const char*, bool> rows[] = {
      {"env=prod", true},
      {"aws:cloudformation:stack-name=s1", true},
      {"a.b,c:d_e#f-g=0-9.,:_#", true},
      {"Name=my cluster", false},
      {"env=", false},
      {"=prod", false},
      {"=", false},
      {"k=a=b", false},
      {"k=a/b", false},
      {"k=v\n", false},
      {"k=caf\xc3\xa9", false},
  };
  for (auto [text, ok] : rows) EXPECT_EQ(validTag(text), ok) << text;
  // The explicit length keeps the NUL and the x in the view; a plain C string would end at k=v,
  // which is valid.
  EXPECT_FALSE(validTag(std::string_view("k=v\0x", 5))) << "the whole text counts";
}

TEST(TagsTest, ValidTagsGoOutInOrderAndTheOthersAreCounted) {
  testing::LogCapture log;
  Harness h("tags");
  h.m.service = h.docdb;
  // Two of the five tags are valid, with a refused one between them, so the order is tested too;
  // the other three make up the skipped total. The absent value is treated as empty text.
  h.docdb->SetTags({{{{"env", "prod"},
                      {"Name", "my cluster"},
                      {"aws:cloudformation:stack-name", "s1"},
                      {"empty", std::nullopt},
                      {"path", "a/b"}}},
                    {}});
  sendClusterTags(h.m, Cluster("available"));
  EXPECT_EQ(h.docdb->Calls(), V{std::string("ListTagsForResource ") + kClusterArn});
  auto sent = Drain(*h.m.tagsCh);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Additions, (std::vector<apiclient::Tag>{
                                   {"env", "prod"}, {"aws:cloudformation:stack-name", "s1"}}));
  EXPECT_FALSE(sent[0].Removals);
  EXPECT_EQ(
      log.Lines(),
      (V{"[WARN] " + kPid + "tag Name=my cluster skipped", "[WARN] " + kPid + "tag empty= skipped",
         "[WARN] " + kPid + "tag path=a/b skipped", "[INFO] " + kPid + "Total tag(s) skipped: 3"}));

  // No tags at all and only refused tags must give the same result.
  for (const std::vector<aws::Tag>& tags :
       {std::vector<aws::Tag>{}, std::vector<aws::Tag>{{"bad key", "v"}}}) {
    h.docdb->SetTags({{tags}, {}});
    sendClusterTags(h.m, Cluster("available"));
    auto empty = Drain(*h.m.tagsCh);
    ASSERT_EQ(empty.size(), 1u) << "a payload also without additions";
    EXPECT_EQ(empty[0].Additions, std::vector<apiclient::Tag>{});
  }
}

}  // namespace
}  // namespace zt::agent::test
