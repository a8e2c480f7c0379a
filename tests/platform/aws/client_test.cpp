// The DocumentDB and Parameter Store calls against the local stand-in, which checks every
// signature with botocore.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/aws/docdb_service.h"
#include "platform/aws/ssm_client.h"
#include "platform/os/os.h"
#include "standin_fixture.h"

namespace zt::aws {
namespace {

using namespace std::chrono;
using nlohmann::json;

const char kArn[] = "arn:aws:rds:eu-west-1:123456789012:cluster:docdb-1";

class ClientTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // Named apart so that {member} below makes a list of one object. In nlohmann json a braced
    // list whose items are all pairs starting with a string becomes an object, and other lists
    // become arrays.
    json member = {{"DBInstanceIdentifier", "docdb-1-a"}, {"IsClusterWriter", true}};
    aws.Command(
        {{"op", "state"},
         {"clusters",
          {{{"DBClusterIdentifier", "docdb-1"},
            {"DBClusterArn", kArn},
            {"Status", "available"},
            {"Port", 27017},
            {"ClusterCreateTime", "2023-05-04T10:11:12.345Z"},
            {"DBClusterMembers", {member}},
            {"MultiAZ", false}},
           {{"DBClusterIdentifier", "other"}, {"Status", "creating"}}}},
         {"instances",
          {{{"DBClusterIdentifier", "docdb-1"},
            {"DBInstanceIdentifier", "docdb-1-a"},
            {"DBInstanceArn", "arn:aws:rds:eu-west-1:123456789012:db:docdb-1-a"},
            {"DBInstanceStatus", "available"},
            {"Endpoint", {{"Address", "docdb-1-a.example"}, {"Port", 27017}}}},
           {{"DBClusterIdentifier", "docdb-1"},
            {"DBInstanceIdentifier", "docdb-1-b"},
            {"DBInstanceStatus", "creating"}},
           {{"DBClusterIdentifier", "other"}, {"DBInstanceIdentifier", "other-a"}}}},
         {"tags",
          {{kArn,
            {{{"Key", "env"}, {"Value", "prod"}}, {{"Key", "Name"}, {"Value", "my cluster"}}}}}}});
  }

  // The options are taken by value, so a test can change its retry settings or variables first. A
  // failed Resolve is recorded without ending the test, and the pointer is returned as it came.
  std::shared_ptr<docdbService> Docdb(SessionOptions o) {
    auto [svc, err] = awsDocdbResolver(std::move(o)).Resolve("eu-west-1");
    EXPECT_FALSE(err) << err.message();
    return svc;
  }
};

TEST_F(ClientTest, DescribesTheClusterItsInstancesAndTags) {
  auto svc = Docdb(Options());
  ASSERT_TRUE(svc);
  auto [clusters, err] = svc->DescribeDBClusters({kArn});
  ASSERT_FALSE(err) << err.message();
  ASSERT_EQ(clusters.DBClusters.size(), 1u);
  const DBCluster& c = clusters.DBClusters[0];
  EXPECT_EQ(c.DBClusterIdentifier, "docdb-1");
  EXPECT_EQ(c.Port, 27017);
  EXPECT_EQ(c.MultiAZ, false);
  EXPECT_FALSE(c.Endpoint) << "absent in the reply, absent in the record";
  ASSERT_EQ(c.DBClusterMembers.size(), 1u);
  EXPECT_EQ(c.DBClusterMembers[0].IsClusterWriter, true);

  auto [instances, err2] = svc->DescribeDBInstances({{{"db-cluster-id", {"docdb-1"}}}});
  ASSERT_FALSE(err2) << err2.message();
  ASSERT_EQ(instances.DBInstances.size(), 2u);
  EXPECT_EQ(instances.DBInstances[0].Endpoint->Address, "docdb-1-a.example");
  // The second instance is still being created and has no endpoint in the loaded state, so the
  // field must stay unset.
  EXPECT_FALSE(instances.DBInstances[1].Endpoint);

  auto [tags, err3] = svc->ListTagsForResource({kArn});
  ASSERT_FALSE(err3) << err3.message();
  ASSERT_EQ(tags.TagList.size(), 2u);
  EXPECT_EQ(tags.TagList[1].Value, "my cluster");

  // What went over the wire: signed as rds in the ARN's region, the query form of each call.
  json log = aws.Requests();
  // One request for each call, which also shows that none of them was repeated.
  ASSERT_EQ(log.size(), 3u);
  for (const json& r : log) {
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["service"], "rds");
    EXPECT_EQ(r["region"], "eu-west-1");
    EXPECT_EQ(r["key"], kKey);
  }
  // The whole form is compared, so a surplus parameter fails the test just as a missing one does.
  EXPECT_EQ(log[0]["form"], json({{"Action", "DescribeDBClusters"},
                                  {"Version", "2014-10-31"},
                                  {"DBClusterIdentifier", kArn}}));
  // Lists are flattened into names numbered from 1: the first value of the first filter becomes
  // Filters.Filter.1.Values.Value.1.
  EXPECT_EQ(log[1]["form"], json({{"Action", "DescribeDBInstances"},
                                  {"Version", "2014-10-31"},
                                  {"Filters.Filter.1.Name", "db-cluster-id"},
                                  {"Filters.Filter.1.Values.Value.1", "docdb-1"}}));
}

// The error text is built from the action, the code and message of the reply, and then the status
// and request id. The id changes from run to run, so the comparisons stop before it.
TEST_F(ClientTest, ErrorRepliesCarryCodeMessageStatusAndRequestId) {
  auto svc = Docdb(Options());
  auto [none, err] = svc->DescribeDBClusters({std::string("arn:aws:rds:eu-west-1:1:cluster:gone")});
  EXPECT_TRUE(err.message().starts_with(
      "DescribeDBClusters: DBClusterNotFoundFault: DBCluster arn:aws:rds:eu-west-1:1:cluster:gone "
      "not found. (status code: 404, request id: "))
      << err.message();

  auto bad = Docdb(Options({{"AWS_SECRET_ACCESS_KEY", "wrong-secret"}}));
  auto [none2, err2] = bad->DescribeDBClusters({kArn});
  EXPECT_TRUE(err2.message().starts_with(
      "DescribeDBClusters: SignatureDoesNotMatch: The request signature we calculated does not "
      "match the signature you provided."))
      << err2.message();
  EXPECT_NE(err2.message().find("(status code: 403, request id: "), std::string::npos);
  // The text of the error must not contain the secret that was used for signing.
  EXPECT_EQ(err2.message().find("wrong-secret"), std::string::npos);
  EXPECT_EQ(aws.Requests().size(), 2u) << "client errors are not retried";
}

TEST_F(ClientTest, MalformedReplyIsAnErrorNamingTheAction) {
  // Replaces the loaded state. The reply is well-formed XML, but its port is text where the record
  // needs a number, so the failure arises when the field is converted.
  aws.Command({{"op", "state"},
               {"clusters",
                {{{"DBClusterIdentifier", "docdb-1"}, {"DBClusterArn", kArn}, {"Port", "x"}}}}});
  auto [none, err] = Docdb(Options())->DescribeDBClusters({kArn});
  EXPECT_EQ(err.message(), "DescribeDBClusters: malformed XML reply: bad number \"x\" in <Port>");
}

// The status alone is as long as the limit, so the XML around it is enough to push the reply over.
// The call has to fail rather than parse a reply that was cut off.
TEST_F(ClientTest, ReplyOverTheLimitIsAnError) {
  aws.Command({{"op", "state"},
               {"clusters",
                {{{"DBClusterIdentifier", "docdb-1"},
                  {"DBClusterArn", kArn},
                  {"Status", std::string(os::kWholeReadLimit, 'x')}}}}});
  auto [none, err] = Docdb(Options())->DescribeDBClusters({kArn});
  EXPECT_TRUE(err.message().starts_with("DescribeDBClusters: POST \"")) << err.message();
  EXPECT_NE(
      err.message().find("\": reading the reply: response body larger than the limit of 4 MiB"),
      std::string::npos)
      << err.message();
}

TEST_F(ClientTest, ThrottlingAnd5xxAreRetriedWithBackoff) {
  SessionOptions o = Options();
  // With the random factor at 0.999 the waits come to 30 * 0.999 = 29.97 ms and 60 * 0.999 = 59.94
  // ms. Together that is 89.91 ms, which the lower bound of 89 ms below relies on.
  o.retry.baseDelay = milliseconds(30);
  o.retry.random = [] { return 0.999; };
  auto svc = Docdb(o);

  // Two failures and then a normal reply: the third attempt is the last one allowed and succeeds.
  // The status is 400, so it is the code "Throttling" that makes the call worth repeating.
  aws.Command({{"op", "fail"},
               {"action", "DescribeDBClusters"},
               {"times", 2},
               {"status", 400},
               {"code", "Throttling"},
               {"message", "Rate exceeded"}});
  auto start = steady_clock::now();
  auto [ok, err] = svc->DescribeDBClusters({kArn});
  auto took = steady_clock::now() - start;
  EXPECT_FALSE(err) << err.message();
  EXPECT_GE(took, milliseconds(89)) << "waits of ~30 ms and ~60 ms before the retries";
  // Passing true starts the log afresh, so the later counts of 3 and 1 cover only the call made
  // just before them.
  json log = aws.Requests(true);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["status"], 200);

  // More failures than attempts, so the call has to give up. With an empty code the text falls
  // back to "HTTP 503".
  aws.Command({{"op", "fail"},
               {"action", "DescribeDBInstances"},
               {"times", 5},
               {"status", 503},
               {"code", ""}});
  auto [none, err2] = svc->DescribeDBInstances({{{"db-cluster-id", {"docdb-1"}}}});
  // 42 is the length of the expected text, which leaves out the rest of the message; change both
  // together.
  EXPECT_EQ(err2.message().substr(0, 42), "DescribeDBInstances: HTTP 503 (status code");
  EXPECT_TRUE(err2.message().ends_with("; gave up after 3 attempts")) << err2.message();
  EXPECT_EQ(aws.Requests(true).size(), 3u);

  aws.Command({{"op", "fail"},
               {"action", "ListTagsForResource"},
               {"times", 1},
               {"status", 400},
               {"code", "InvalidParameterValue"},
               {"message", "no"}});
  auto [none3, err3] = svc->ListTagsForResource({kArn});
  EXPECT_TRUE(err3.message().starts_with(
      "ListTagsForResource: InvalidParameterValue: no (status code: 400"));
  EXPECT_EQ(aws.Requests(true).size(), 1u) << "a 400 that is no throttling is not retried";
}

// The injected error quotes the session token and the signing secret, as a service may do when it
// explains a signature mismatch. Both must appear as "***" while the words around them stay
// readable. The token holds "/" and "+", so it has to be found as plain text in the form the reply
// quotes.
TEST_F(ClientTest, SigningSecretsQuotedByAnErrorAreMasked) {
  const std::string token = "session/token+value";
  // Registers the key together with the token, to match the session token that the client below is
  // given.
  aws.Command({{"op", "keys"}, {"keys", {{kKey, kSecret}}}, {"tokens", {{kKey, token}}}});
  aws.Command({{"op", "fail"},
               {"action", "DescribeDBClusters"},
               {"status", 403},
               {"code", "SignatureDoesNotMatch"},
               {"message", "should have been 'x-amz-security-token:" + token + "' signed with " +
                               std::string(kSecret)}});
  auto [none, err] = Docdb(Options({{"AWS_SESSION_TOKEN", token}}))->DescribeDBClusters({kArn});
  EXPECT_TRUE(
      err.message().starts_with("DescribeDBClusters: SignatureDoesNotMatch: should have "
                                "been 'x-amz-security-token:***' signed with *** "))
      << err.message();
}

// A local port that nothing listens on: bound once to find a free one, then closed.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the system picks a free one; getsockname then overwrites addr
  // with the port chosen.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The socket never listened, so after the close a connection to this port is refused.
  close(fd);
  // The port is stored in network byte order and has to be converted before it goes into a URL.
  return ntohs(addr.sin_port);
}

// No reply arrives at all here, so there is no status or code to judge by. A refused connection
// must use up the same three attempts as a 503, and the message names the URL that was tried.
TEST_F(ClientTest, TransportFailuresAreRetried) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort());
  auto svc = Docdb(Options({{"AWS_ENDPOINT_URL_DOCDB", url}}));
  auto [none, err] = svc->DescribeDBClusters({kArn});
  EXPECT_TRUE(err.message().starts_with("DescribeDBClusters: Post \"" + url + "/\": "))
      << err.message();
  EXPECT_TRUE(err.message().ends_with("; gave up after 3 attempts")) << err.message();
}

TEST_F(ClientTest, ParameterStorePagesWithDecryption) {
  json params = json::array();
  for (const char* n : {"a", "b", "c", "d", "e"}) {
    params.push_back({{"Name", std::string("/zt/") + n}, {"Value", std::string("v-") + n}});
  }
  // The value must come back as readable text, which the service does for a SecureString only when
  // decryption is requested.
  params.push_back({{"Name", "/zt/secret"}, {"Value", "s3cr3t"}, {"Type", "SecureString"}});
  // Lies one level deeper than "/zt/", and a request that does not ask for recursion leaves it
  // out. That makes six matches, which a page size of 4 splits into 4 and 2.
  params.push_back({{"Name", "/zt/deeper/x"}, {"Value", "no"}});
  aws.Command({{"op", "state"}, {"parameters", params}, {"page_size", 4}});

  auto [client, err] = NewSsmClient(Options({{"AWS_REGION", "eu-central-1"}}));
  ASSERT_FALSE(err) << err.message();
  std::vector<std::string> got;
  std::optional<std::string> token;
  int pages = 0;
  // The first request carries no token, and each reply supplies the token for the next. A reply
  // without one ends the loop, so the body has to run before the condition is tested.
  do {
    auto [page, pageErr] = client->GetParametersByPath({"/zt/", true, token});
    ASSERT_FALSE(pageErr) << pageErr.message();
    for (const Parameter& p : page.Parameters) got.push_back(*p.Name + "=" + *p.Value);
    token = page.NextToken;
    ++pages;
  } while (token);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(got, (std::vector<std::string>{"/zt/a=v-a", "/zt/b=v-b", "/zt/c=v-c", "/zt/d=v-d",
                                           "/zt/e=v-e", "/zt/secret=s3cr3t"}));
  json log = aws.Requests();
  EXPECT_EQ(log[0]["service"], "ssm");
  EXPECT_EQ(log[0]["region"], "eu-central-1");
  // The first request must leave NextToken out altogether instead of sending it as null or empty.
  EXPECT_EQ(log[0]["json"], json({{"Path", "/zt/"}, {"WithDecryption", true}}));
  EXPECT_EQ(log[1]["json"], json({{"Path", "/zt/"}, {"WithDecryption", true}, {"NextToken", "4"}}));
}

// The path is refused by the service and not by the client, which is why the error has a status
// and a request id. The action is put in front of the code, as in the XML calls.
TEST_F(ClientTest, ParameterStoreErrorsAreJsonProtocolErrors) {
  auto [client, err] = NewSsmClient(Options({{"AWS_REGION", "eu-central-1"}}));
  ASSERT_FALSE(err);
  auto [none, err2] = client->GetParametersByPath({"no-slash", true, std::nullopt});
  EXPECT_TRUE(err2.message().starts_with(
      "GetParametersByPath: ValidationException: Parameter path: must begin with / (status code: "
      "400, request id: "))
      << err2.message();
}

}  // namespace
}  // namespace zt::aws
