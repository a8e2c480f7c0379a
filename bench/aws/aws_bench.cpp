// Costs of the AWS layer's own work per call: signing a request and reading a large reply.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "platform/aws/docdb_reply.h"
#include "platform/aws/sigv4.h"

namespace zt::aws {
namespace {

// One DescribeDBClusters request with temporary credentials, signed 10,000 times.
void BM_SignQueryRequest(benchmark::State& state) {
  const Request base{"POST",
                     "https",
                     "rds.eu-west-1.amazonaws.com",
                     "/",
                     "",
                     {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                     "Action=DescribeDBClusters&Version=2014-10-31&DBClusterIdentifier=arn%3Aaws%"
                     "3Ards%3Aeu-west-1%3A123456789012%3Acluster%3Adocdb-1"};
  // The third field is a 600-character filler, so the signer handles a long session token and not
  // just the two keys.
  const Credentials creds{"ASIAEXAMPLEEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
                          std::string(600, 'T'), std::nullopt, "bench"};
  // Read once, so all passes sign for the same instant and the clock call stays out of the
  // measurement.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    // Each pass signs its own copy of the unsigned request, so nothing from an earlier signature
    // can carry over. The copy is made inside the loop and counts towards the reported time.
    Request req = base;
    benchmark::DoNotOptimize(Sign(req, creds, "eu-west-1", "rds", now));
  }
}
BENCHMARK(BM_SignQueryRequest)->Iterations(10000)->Unit(benchmark::kMicrosecond);

// Builds a reply with n instances of one cluster as a single string. Only the id differs between
// them: n = 100 gives docdb-1-0 to docdb-1-99, and each id appears three times in its record, as
// identifier, as first label of the endpoint address and at the end of the ARN.
std::string InstancesReply(int n) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeDBInstancesResponse "
      "xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\"><DescribeDBInstancesResult><DBInstances>";
  for (int i = 0; i < n; ++i) {
    const std::string id = "docdb-1-" + std::to_string(i);
    xml += "<DBInstance><DBInstanceIdentifier>" + id +
           "</DBInstanceIdentifier><DBInstanceClass>db.r6g.large</DBInstanceClass>"
           "<Engine>docdb</Engine><DBInstanceStatus>available</DBInstanceStatus>"
           "<Endpoint><Address>" +
           id +
           ".c1abcdefghij.eu-west-1.docdb.amazonaws.com</Address>"
           "<Port>27017</Port><HostedZoneId>ZMESEXB7ZGGQ3</HostedZoneId></Endpoint>"
           "<InstanceCreateTime>2023-05-04T10:11:12.345Z</InstanceCreateTime>"
           "<PreferredBackupWindow>00:00-00:30</PreferredBackupWindow><BackupRetentionPeriod>1"
           "</BackupRetentionPeriod><VpcSecurityGroups><VpcSecurityGroupMembership>"
           "<VpcSecurityGroupId>sg-0123456789abcdef0</VpcSecurityGroupId><Status>active</Status>"
           "</VpcSecurityGroupMembership></VpcSecurityGroups><AvailabilityZone>eu-west-1a"
           "</AvailabilityZone><PreferredMaintenanceWindow>sun:03:00-sun:03:30"
           "</PreferredMaintenanceWindow><EngineVersion>5.0.0</EngineVersion>"
           "<AutoMinorVersionUpgrade>true</AutoMinorVersionUpgrade><PubliclyAccessible>false"
           "</PubliclyAccessible><DBClusterIdentifier>docdb-1</DBClusterIdentifier>"
           "<StorageEncrypted>true</StorageEncrypted><DbiResourceId>db-ABCDEFGHIJKLMNOP"
           "</DbiResourceId><DBInstanceArn>arn:aws:rds:eu-west-1:123456789012:db:" +
           id + "</DBInstanceArn><PromotionTier>1</PromotionTier></DBInstance>";
  }
  return xml +
         "</DBInstances></DescribeDBInstancesResult><ResponseMetadata><RequestId>"
         "7d1a5b2c-0000-4000-8000-000000000000</RequestId></ResponseMetadata>"
         "</DescribeDBInstancesResponse>";
}

// Times parsing alone, since the reply is built before the loop. The 100 passed to InstancesReply
// and the 100 in the check belong together: changing one without the other makes the run report a
// failed parse.
void BM_ParseDescribeDBInstances100(benchmark::State& state) {
  const std::string xml = InstancesReply(100);
  for (auto _ : state) {
    auto out = ParseDescribeDBInstances(xml);
    // The count is compared as well as the error, so a parser that dropped instances could not
    // pass for a fast one. The size is looked at only when there is no error.
    if (out.err || out.value.DBInstances.size() != 100) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(out);
  }
  // Total bytes are passes times reply length, which lets the library print a throughput that
  // stays comparable if the reply's size changes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseDescribeDBInstances100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zt::aws
