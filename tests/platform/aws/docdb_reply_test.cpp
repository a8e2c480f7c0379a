#include "platform/aws/docdb_reply.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

using namespace std::chrono;

const char kClusters[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<DescribeDBClustersResponse xmlns="http://rds.amazonaws.com/doc/2014-10-31/">
  <DescribeDBClustersResult>
    <DBClusters>
      <DBCluster>
        <AllocatedStorage>1</AllocatedStorage>
        <AvailabilityZones><AvailabilityZone>eu-west-1a</AvailabilityZone></AvailabilityZones>
        <BackupRetentionPeriod>7</BackupRetentionPeriod>
        <ClusterCreateTime>2023-05-04T10:11:12.345Z</ClusterCreateTime>
        <DBClusterArn>arn:aws:rds:eu-west-1:123456789012:cluster:docdb-1</DBClusterArn>
        <DBClusterIdentifier>docdb-1</DBClusterIdentifier>
        <DBClusterMembers>
          <DBClusterMember>
            <DBInstanceIdentifier>docdb-1-a</DBInstanceIdentifier>
            <IsClusterWriter>false</IsClusterWriter>
            <PromotionTier>1</PromotionTier>
          </DBClusterMember>
          <DBClusterMember>
            <DBInstanceIdentifier>docdb-1-b</DBInstanceIdentifier>
            <IsClusterWriter>true</IsClusterWriter>
          </DBClusterMember>
        </DBClusterMembers>
        <DBClusterParameterGroup>default.docdb5.0</DBClusterParameterGroup>
        <DBSubnetGroup>default</DBSubnetGroup>
        <DbClusterResourceId>cluster-ABCDEFGHIJKLMNOP</DbClusterResourceId>
        <DeletionProtection>true</DeletionProtection>
        <Endpoint>docdb-1.cluster-c1.eu-west-1.docdb.amazonaws.com</Endpoint>
        <Engine>docdb</Engine>
        <EngineVersion>5.0.0</EngineVersion>
        <HostedZoneId>ZMESEXB7ZGGQ3</HostedZoneId>
        <LatestRestorableTime>2024-02-29T23:59:59+01:00</LatestRestorableTime>
        <MasterUsername>admin&amp;co</MasterUsername>
        <MultiAZ>false</MultiAZ>
        <Port>27017</Port>
        <ReaderEndpoint>docdb-1.cluster-ro-c1.eu-west-1.docdb.amazonaws.com</ReaderEndpoint>
        <Status>available</Status>
        <StorageEncrypted>true</StorageEncrypted>
        <VpcSecurityGroups/>
      </DBCluster>
    </DBClusters>
  </DescribeDBClustersResult>
  <ResponseMetadata><RequestId>7d1a-41</RequestId></ResponseMetadata>
</DescribeDBClustersResponse>)";

TEST(DocdbReplyTest, ReadsEveryClusterField) {
  auto [out, err] = ParseDescribeDBClusters(kClusters);
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(out.DBClusters.size(), 1u);
  const DBCluster& c = out.DBClusters[0];
  EXPECT_EQ(c.BackupRetentionPeriod, 7);
  EXPECT_EQ(c.ClusterCreateTime, sys_days{2023y / May / 4} + 10h + 11min + 12s + 345ms);
  EXPECT_EQ(c.DBClusterArn, "arn:aws:rds:eu-west-1:123456789012:cluster:docdb-1");
  EXPECT_EQ(c.DBClusterIdentifier, "docdb-1");
  ASSERT_EQ(c.DBClusterMembers.size(), 2u);
  EXPECT_EQ(c.DBClusterMembers[0].DBInstanceIdentifier, "docdb-1-a");
  EXPECT_EQ(c.DBClusterMembers[0].IsClusterWriter, false);
  EXPECT_EQ(c.DBClusterMembers[1].DBInstanceIdentifier, "docdb-1-b");
  EXPECT_EQ(c.DBClusterMembers[1].IsClusterWriter, true);
  EXPECT_EQ(c.DBClusterParameterGroup, "default.docdb5.0");
  EXPECT_EQ(c.DBSubnetGroup, "default");
  EXPECT_EQ(c.DbClusterResourceId, "cluster-ABCDEFGHIJKLMNOP");
  EXPECT_EQ(c.DeletionProtection, true);
  EXPECT_EQ(c.Endpoint, "docdb-1.cluster-c1.eu-west-1.docdb.amazonaws.com");
  EXPECT_EQ(c.Engine, "docdb");
  EXPECT_EQ(c.EngineVersion, "5.0.0");
  EXPECT_EQ(c.HostedZoneId, "ZMESEXB7ZGGQ3");
  EXPECT_EQ(c.LatestRestorableTime, sys_days{2024y / February / 29} + 22h + 59min + 59s);
  EXPECT_EQ(c.MasterUsername, "admin&co");
  EXPECT_EQ(c.MultiAZ, false);
  EXPECT_EQ(c.Port, 27017);
  EXPECT_EQ(c.ReaderEndpoint, "docdb-1.cluster-ro-c1.eu-west-1.docdb.amazonaws.com");
  EXPECT_EQ(c.Status, "available");
  EXPECT_EQ(c.StorageEncrypted, true);
}

TEST(DocdbReplyTest, AbsentFieldsStayAbsent) {
  auto [out, err] = ParseDescribeDBClusters(
      "<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters>"
      "<DBCluster><Status>creating</Status><DBClusterMembers/></DBCluster>"
      "<DBCluster><Endpoint></Endpoint></DBCluster>"
      "</DBClusters></DescribeDBClustersResult></DescribeDBClustersResponse>");
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(out.DBClusters.size(), 2u);
  const DBCluster& c = out.DBClusters[0];
  EXPECT_EQ(c.Status, "creating");
  EXPECT_FALSE(c.BackupRetentionPeriod || c.ClusterCreateTime || c.DBClusterArn ||
               c.DBClusterIdentifier || c.DeletionProtection || c.Endpoint || c.Port || c.MultiAZ ||
               c.LatestRestorableTime || c.StorageEncrypted);
  EXPECT_TRUE(c.DBClusterMembers.empty());
  EXPECT_EQ(out.DBClusters[1].Endpoint, "") << "an empty element is present, with empty text";
  EXPECT_FALSE(out.DBClusters[1].Status);

  auto [none, err2] = ParseDescribeDBClusters(
      "<DescribeDBClustersResponse><DescribeDBClustersResult/></DescribeDBClustersResponse>");
  ASSERT_FALSE(err2);
  EXPECT_TRUE(none.DBClusters.empty());
}

TEST(DocdbReplyTest, ReadsInstances) {
  auto [out, err] = ParseDescribeDBInstances(R"(
<DescribeDBInstancesResponse xmlns="http://rds.amazonaws.com/doc/2014-10-31/">
  <DescribeDBInstancesResult>
    <DBInstances>
      <DBInstance>
        <DBClusterIdentifier>docdb-1</DBClusterIdentifier>
        <DBInstanceArn>arn:aws:rds:eu-west-1:123456789012:db:docdb-1-a</DBInstanceArn>
        <DBInstanceIdentifier>docdb-1-a</DBInstanceIdentifier>
        <DBInstanceStatus>available</DBInstanceStatus>
        <Endpoint>
          <Address>docdb-1-a.c1.eu-west-1.docdb.amazonaws.com</Address>
          <HostedZoneId>ZMESEXB7ZGGQ3</HostedZoneId>
          <Port>27017</Port>
        </Endpoint>
      </DBInstance>
      <DBInstance>
        <DBInstanceIdentifier>docdb-1-b</DBInstanceIdentifier>
        <DBInstanceStatus>creating</DBInstanceStatus>
      </DBInstance>
      <DBInstance><Endpoint><Address>x</Address></Endpoint></DBInstance>
    </DBInstances>
  </DescribeDBInstancesResult>
</DescribeDBInstancesResponse>)");
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(out.DBInstances.size(), 3u);
  const DBInstance& a = out.DBInstances[0];
  EXPECT_EQ(a.DBClusterIdentifier, "docdb-1");
  EXPECT_FALSE(out.DBInstances[1].DBClusterIdentifier);
  EXPECT_EQ(a.DBInstanceArn, "arn:aws:rds:eu-west-1:123456789012:db:docdb-1-a");
  EXPECT_EQ(a.DBInstanceIdentifier, "docdb-1-a");
  EXPECT_EQ(a.DBInstanceStatus, "available");
  ASSERT_TRUE(a.Endpoint);
  EXPECT_EQ(a.Endpoint->Address, "docdb-1-a.c1.eu-west-1.docdb.amazonaws.com");
  EXPECT_EQ(a.Endpoint->Port, 27017);
  EXPECT_FALSE(out.DBInstances[1].Endpoint);
  EXPECT_FALSE(out.DBInstances[1].DBInstanceArn);
  ASSERT_TRUE(out.DBInstances[2].Endpoint);
  EXPECT_FALSE(out.DBInstances[2].Endpoint->Port);

  auto [none, noneErr] = ParseDescribeDBInstances(
      "<DescribeDBInstancesResponse><DescribeDBInstancesResult><DBInstances/>"
      "</DescribeDBInstancesResult></DescribeDBInstancesResponse>");
  ASSERT_FALSE(noneErr) << noneErr.message();
  EXPECT_TRUE(none.DBInstances.empty());
}

// A reply that does not say which instances there are must not read as "none".
TEST(DocdbReplyTest, InstancesReplyWithoutItsListIsAnError) {
  for (const char* xml :
       {"<DescribeDBInstancesResponse><DescribeDBInstancesResult/></DescribeDBInstancesResponse>",
        "<DescribeDBInstancesResponse/>"}) {
    auto [out, err] = ParseDescribeDBInstances(xml);
    EXPECT_EQ(err.message(), "malformed XML reply: no <DBInstances> list") << xml;
  }
}

TEST(DocdbReplyTest, ReadsTagsKeepingBlanksAndEscapes) {
  auto [out, err] = ParseListTagsForResource(
      "<ListTagsForResourceResponse><ListTagsForResourceResult><TagList>"
      "<Tag><Key>env</Key><Value>prod</Value></Tag>"
      "<Tag><Key>Name</Key><Value>my cluster</Value></Tag>"
      "<Tag><Key>blank</Key><Value> </Value></Tag>"
      "<Tag><Key>empty</Key><Value/></Tag>"
      "<Tag><Key>x</Key><Value>a&lt;b&#x3D;<![CDATA[c]]></Value></Tag>"
      "<Tag><Key>novalue</Key></Tag>"
      "</TagList></ListTagsForResourceResult></ListTagsForResourceResponse>");
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(out.TagList.size(), 6u);
  EXPECT_EQ(out.TagList[0].Key, "env");
  EXPECT_EQ(out.TagList[0].Value, "prod");
  EXPECT_EQ(out.TagList[1].Value, "my cluster");
  EXPECT_EQ(out.TagList[2].Value, " ");
  EXPECT_EQ(out.TagList[3].Value, "");
  EXPECT_EQ(out.TagList[4].Value, "a<b=c");
  EXPECT_FALSE(out.TagList[5].Value);
}

TEST(DocdbReplyTest, MalformedRepliesAreErrors) {
  struct Row {
    const char* xml;
    const char* error;
  };
  const Row rows[] = {
      {"", "malformed XML reply: No document element found at offset 0"},
      {"<DescribeDBClustersResponse><DescribeDBClustersResult>",
       "malformed XML reply: Start-end tags mismatch at offset 53"},
      {"{\"DBClusters\": []}", "malformed XML reply: No document element found at offset 18"},
      {"<ErrorResponse/>",
       "unexpected XML reply: <ErrorResponse> instead of <DescribeDBClustersResponse>"},
      {"<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters><DBCluster>"
       "<Port>27017x</Port></DBCluster></DBClusters></DescribeDBClustersResult>"
       "</DescribeDBClustersResponse>",
       "malformed XML reply: bad number \"27017x\" in <Port>"},
      {"<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters><DBCluster>"
       "<Port>99999999999999999999</Port></DBCluster></DBClusters></DescribeDBClustersResult>"
       "</DescribeDBClustersResponse>",
       "malformed XML reply: bad number \"99999999999999999999\" in <Port>"},
      {"<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters><DBCluster>"
       "<MultiAZ>yes</MultiAZ></DBCluster></DBClusters></DescribeDBClustersResult>"
       "</DescribeDBClustersResponse>",
       "malformed XML reply: bad flag \"yes\" in <MultiAZ>"},
      {"<DescribeDBClustersResponse><DescribeDBClustersResult><DBClusters><DBCluster>"
       "<ClusterCreateTime>yesterday</ClusterCreateTime></DBCluster></DBClusters>"
       "</DescribeDBClustersResult></DescribeDBClustersResponse>",
       "malformed XML reply: bad time \"yesterday\" in <ClusterCreateTime>"},
  };
  for (const Row& r : rows) {
    auto [out, err] = ParseDescribeDBClusters(r.xml);
    EXPECT_EQ(err.message(), r.error) << r.xml;
    EXPECT_TRUE(out.DBClusters.empty()) << "no partial record";
  }
}

}  // namespace
}  // namespace zt::aws
