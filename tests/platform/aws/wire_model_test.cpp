// Every AWS request the agent makes, held against botocore's serialisation of the same input:
// the query parameters, or the JSON body and X-Amz-Target, must be equal. The stand-in's
// "serialize" command runs botocore's own serialiser on the service model.
#include <gtest/gtest.h>

#include <functional>

#include "platform/aws/docdb_service.h"
#include "platform/aws/ssm_client.h"
#include "standin_fixture.h"
#include "testing/peers/process.h"

namespace zt::aws {
namespace {

using nlohmann::json;

const char kClusterArn[] = "arn:aws:rds:eu-west-1:123456789012:cluster:docdb-1";
const char kRoleArn[] = "arn:aws:iam::123456789012:role/zt";

class WireModelTest : public StandInTest {
 protected:
  // Returns a value, so it uses EXPECT: a fatal ASSERT is allowed only in functions returning
  // void.
  std::shared_ptr<docdbService> Docdb() {
    auto [svc, err] = awsDocdbResolver(Options()).Resolve("eu-west-1");
    EXPECT_FALSE(err) << err.message();
    return svc;
  }

  // Belongs to the fixture, so the files written for the token and the profiles are at hand for
  // the whole test.
  peers::TempDir dir_;
};

TEST_F(WireModelTest, RequestsAreBotocoresSerialisation) {
  // This state is set before the table runs because the requests must succeed: status 200 is
  // checked for each row, including the one that sends NextToken "1".
  aws.Command({{"op", "state"},
               {"clusters", {{{"DBClusterIdentifier", "docdb-1"}, {"DBClusterArn", kClusterArn}}}},
               {"parameters",
                {{{"Name", "/zt/a"}, {"Value", "1"}, {"Type", "String"}},
                 {{"Name", "/zt/b"}, {"Value", "2"}, {"Type", "SecureString"}}}},
               {"page_size", 1}});
  const std::string tokenFile = dir_.Write("web-token", "web-identity-token");
  const std::string config =
      dir_.Write("config", std::string("[profile base]\naws_access_key_id = ") + kKey +
                               "\naws_secret_access_key = " + kSecret + "\n[profile role]\n" +
                               "role_arn = " + kRoleArn + "\nsource_profile = base\n" +
                               "role_session_name = zt-session\nexternal_id = ext-1\n" +
                               "duration_seconds = 1800\n");
  auto ssm = [&](std::optional<std::string> next) {
    auto [client, err] = NewSsmClient(Options({{"AWS_REGION", "eu-west-1"}}));
    ASSERT_FALSE(err) << err.message();
    GetParametersByPathInput in{"/zt", true, next};
    ASSERT_FALSE(client->GetParametersByPath(in).err);
  };
  // The credentials requests are side effects: signing a DocumentDB call makes the session obtain
  // keys first. The rows that use this therefore look for the STS action, not for the DocumentDB
  // one.
  auto viaSession = [&](std::map<std::string, std::string> env) {
    SessionOptions o = Options(env);
    o.region = "eu-west-1";
    ASSERT_FALSE(SignedCall(o));
  };
  struct Row {
    const char* name;
    std::function<void()> call;
    const char* service;
    const char* operation;
    // The input in botocore's own form, written by hand and independently of the structs the agent
    // fills in the lambda.
    json params;
  } rows[] = {
      {"DescribeDBClusters",
       [&] { ASSERT_FALSE(Docdb()->DescribeDBClusters({kClusterArn}).err); },
       "docdb",
       "DescribeDBClusters",
       {{"DBClusterIdentifier", kClusterArn}}},
      {"DescribeDBInstances",
       [&] {
         ASSERT_FALSE(Docdb()->DescribeDBInstances({{{"db-cluster-id", {"docdb-1"}}}}).err);
       },
       "docdb",
       "DescribeDBInstances",
       {{"Filters", {{{"Name", "db-cluster-id"}, {"Values", {"docdb-1"}}}}}}},
      {"ListTagsForResource",
       [&] {
         // Gives the cluster an entry with an empty tag list before its tags are requested.
         aws.Command({{"op", "state"}, {"tags", {{kClusterArn, json::array()}}}});
         ASSERT_FALSE(Docdb()->ListTagsForResource({kClusterArn}).err);
       },
       "docdb",
       "ListTagsForResource",
       {{"ResourceName", kClusterArn}}},
      {"GetParametersByPath",
       [&] { ssm(std::nullopt); },
       "ssm",
       "GetParametersByPath",
       {{"Path", "/zt"}, {"WithDecryption", true}}},
      {"GetParametersByPath with NextToken",
       [&] { ssm("1"); },
       "ssm",
       "GetParametersByPath",
       {{"Path", "/zt"}, {"WithDecryption", true}, {"NextToken", "1"}}},
      {"AssumeRole",
       [&] {
         // Empty strings make Options drop the long-term keys, leaving the profile in the config
         // file as the intended source.
         viaSession({{"AWS_ACCESS_KEY_ID", ""},
                     {"AWS_SECRET_ACCESS_KEY", ""},
                     {"AWS_PROFILE", "role"},
                     {"AWS_CONFIG_FILE", config}});
       },
       "sts",
       "AssumeRole",
       {{"RoleArn", kRoleArn},
        {"RoleSessionName", "zt-session"},
        {"ExternalId", "ext-1"},
        {"DurationSeconds", 1800}}},
      {"AssumeRoleWithWebIdentity",
       [&] {
         // Only the key id is dropped here; the secret stays in the environment, and the token
         // file is still expected to be used.
         viaSession({{"AWS_ACCESS_KEY_ID", ""},
                     {"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
                     {"AWS_ROLE_ARN", kRoleArn},
                     {"AWS_ROLE_SESSION_NAME", "zt-web"}});
       },
       "sts",
       "AssumeRoleWithWebIdentity",
       {{"RoleArn", kRoleArn},
        {"RoleSessionName", "zt-web"},
        {"WebIdentityToken", "web-identity-token"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    aws.Requests(true);
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks below still run; the
    // trace set above names the row in both places.
    r.call();
    // Stays null unless a request matches, which is what the is_object check detects. Filtering by
    // action passes over other requests made on the way, and the last match is the one kept.
    json sent;
    for (const json& e : aws.Requests()) {
      if (e.value("action", "") == r.operation) sent = e;
    }
    ASSERT_TRUE(sent.is_object()) << "no " << r.operation << " request";
    EXPECT_EQ(sent["status"], 200);
    const json want = aws.Command({{"op", "serialize"},
                                   {"service", r.service},
                                   {"operation", r.operation},
                                   {"params", r.params}});
    // The expected side decides which protocol is compared, so a request sent in the wrong one
    // fails instead of choosing its own check.
    if (want.contains("form")) {
      EXPECT_EQ(sent["form"], want["form"]);
    } else {
      EXPECT_EQ(sent["json"], want["json"]);
      EXPECT_EQ(sent["target"], want["target"]);
    }
  }
}

}  // namespace
}  // namespace zt::aws
