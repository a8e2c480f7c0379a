/*
 * Maps the XML replies of three DocumentDB calls onto their records. Each public function hands
 * ParseReply its action name and a lambda; ParseReply loads the document, lets the lambda fill the
 * output from the result node, and then looks at the error kept in the reader. The field reads
 * return no error of their own, so that final check is what turns a bad value anywhere in the
 * reply into a failure of the whole call.
 */
#include "platform/aws/docdb_reply.h"

#include "platform/aws/xml_reader.h"

namespace zt::aws {
namespace {

// The members of a list element: <DBClusters><DBCluster>...</DBCluster>...</DBClusters>.
XmlNode::Children Items(XmlNode parent, std::string_view list, std::string_view item) {
  return parent.Child(list).ChildrenNamed(item);
}

// Problems with a value do not show in the returned record; the caller must look at r.error()
// before using it.
DBCluster ReadCluster(XmlReader& r, XmlNode n) {
  DBCluster c;
  c.BackupRetentionPeriod = r.Int(n, "BackupRetentionPeriod");
  c.ClusterCreateTime = r.Time(n, "ClusterCreateTime");
  c.DBClusterArn = r.Text(n, "DBClusterArn");
  c.DBClusterIdentifier = r.Text(n, "DBClusterIdentifier");
  for (XmlNode m : Items(n, "DBClusterMembers", "DBClusterMember")) {
    // Filled by position, so the order must follow the fields of DBClusterMember.
    c.DBClusterMembers.push_back({r.Text(m, "DBInstanceIdentifier"), r.Bool(m, "IsClusterWriter")});
  }
  c.DBClusterParameterGroup = r.Text(n, "DBClusterParameterGroup");
  c.DBSubnetGroup = r.Text(n, "DBSubnetGroup");
  c.DbClusterResourceId = r.Text(n, "DbClusterResourceId");
  c.DeletionProtection = r.Bool(n, "DeletionProtection");
  c.Endpoint = r.Text(n, "Endpoint");
  c.Engine = r.Text(n, "Engine");
  c.EngineVersion = r.Text(n, "EngineVersion");
  c.HostedZoneId = r.Text(n, "HostedZoneId");
  c.LatestRestorableTime = r.Time(n, "LatestRestorableTime");
  c.MasterUsername = r.Text(n, "MasterUsername");
  c.MultiAZ = r.Bool(n, "MultiAZ");
  c.Port = r.Int(n, "Port");
  c.ReaderEndpoint = r.Text(n, "ReaderEndpoint");
  c.Status = r.Text(n, "Status");
  c.StorageEncrypted = r.Bool(n, "StorageEncrypted");
  return c;
}

DBInstance ReadInstance(XmlReader& r, XmlNode n) {
  DBInstance i;
  i.DBClusterIdentifier = r.Text(n, "DBClusterIdentifier");
  i.DBInstanceArn = r.Text(n, "DBInstanceArn");
  i.DBInstanceIdentifier = r.Text(n, "DBInstanceIdentifier");
  i.DBInstanceStatus = r.Text(n, "DBInstanceStatus");
  // Here the endpoint is an element with children, unlike the plain text of a cluster's endpoint.
  // Without the element the optional stays unset, which differs from an endpoint whose address and
  // port are both absent.
  if (XmlNode e = n.Child("Endpoint")) i.Endpoint = {r.Text(e, "Address"), r.Int(e, "Port")};
  return i;
}

// Loads the reply of `action` and reads its result with read(reader, result, output).
template <class Output, class Read>
Result<Output> ParseReply(std::string_view xml, const std::string& action, Read read) {
  // The reader lives only for this call; the records hold their own strings, so the output can
  // outlive it.
  XmlReader r;
  auto [result, err] = r.Load(xml, action);
  if (err) return {{}, err};
  Output out;
  read(r, result, out);
  // Must come after read: the error may have been set by any field or by the lambda itself, and
  // whatever was filled into out by then is dropped.
  if (r.error()) return {{}, r.error()};
  return {std::move(out), {}};
}

}  // namespace

Result<DescribeDBClustersOutput> ParseDescribeDBClusters(std::string_view xml) {
  // The output type is named explicitly because it appears only in the return type and cannot be
  // deduced.
  return ParseReply<DescribeDBClustersOutput>(
      xml, "DescribeDBClusters", [](XmlReader& r, XmlNode res, auto& out) {
        for (XmlNode n : Items(res, "DBClusters", "DBCluster")) {
          out.DBClusters.push_back(ReadCluster(r, n));
        }
      });
}

Result<DescribeDBInstancesOutput> ParseDescribeDBInstances(std::string_view xml) {
  return ParseReply<DescribeDBInstancesOutput>(
      xml, "DescribeDBInstances", [](XmlReader& r, XmlNode res, auto& out) {
        // Read as "no instances", such a reply would have every instance host deleted.
        if (!res.Child("DBInstances")) r.Fail("no <DBInstances> list");
        // Fail only records the error and does not leave the lambda, so this loop still runs;
        // ParseReply then rejects the reply.
        for (XmlNode n : Items(res, "DBInstances", "DBInstance")) {
          out.DBInstances.push_back(ReadInstance(r, n));
        }
      });
}

Result<ListTagsForResourceOutput> ParseListTagsForResource(std::string_view xml) {
  return ParseReply<ListTagsForResourceOutput>(
      xml, "ListTagsForResource", [](XmlReader& r, XmlNode res, auto& out) {
        for (XmlNode n : Items(res, "TagList", "Tag")) {
          out.TagList.push_back({r.Text(n, "Key"), r.Text(n, "Value")});
        }
      });
}

}  // namespace zt::aws
