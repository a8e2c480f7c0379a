// A profile's role_arn, credential_process and keys, through a session against the local stand-in,
// which checks which key signed each call.
#include "platform/aws/profile_credentials.h"

#include <gtest/gtest.h>

#include "standin_fixture.h"
#include "testing/peers/process.h"

namespace zt::aws {
namespace {

using namespace std::chrono;
using nlohmann::json;

const char kRole[] = "arn:aws:iam::123456789012:role/";

class ProfileCredentialsTest : public StandInTest {
 protected:
  // Options that select the profile from a config file with this text, with neither the
  // environment's keys nor other sources.
  SessionOptions WithProfile(const std::string& name, const std::string& config,
                             std::map<std::string, std::string> vars = {}) {
    vars.insert({{"AWS_ACCESS_KEY_ID", ""},
                 {"AWS_SECRET_ACCESS_KEY", ""},
                 {"AWS_PROFILE", name},
                 {"AWS_CONFIG_FILE", dir_.Write("config", config)}});
    SessionOptions o = Options(vars);
    o.containerBase = aws.Url();
    o.region = "us-west-2";
    return o;
  }

  // A config with the stand-in's keys in profile "base", and these profiles.
  static std::string Config(const std::string& profiles) {
    return std::string("[profile base]\naws_access_key_id = ") + kKey +
           "\naws_secret_access_key = " + kSecret + "\n" + profiles;
  }

  peers::TempDir dir_;
};

// Each way to assume a role: the stand-in's log shows every credential fetch, and each call after
// one is signed with the key that fetch handed out (the first with the stand-in's own key).
TEST_F(ProfileCredentialsTest, RolesAreAssumedWithTheirSourceCredentials) {
  const std::string tokenFile = dir_.Write("web-token", "web-identity-token");
  const std::string config = Config(
      std::string("[profile one]\nrole_arn = ") + kRole + "one\nsource_profile = base\n" +
      "[profile two]\nrole_arn = " + kRole + "two\nsource_profile = one\n" +
      "[profile self]\nrole_arn = " + kRole + "self\nsource_profile = self\n" +
      "aws_access_key_id = " + kKey + "\naws_secret_access_key = " + kSecret + "\n" +
      "[profile first]\nrole_arn = " + kRole + "first\nsource_profile = base\n" +
      "credential_process = exit 1\naws_access_key_id = AKIDUNKNOWN\n" +
      "aws_secret_access_key = unknown\n" + "[profile web]\nrole_arn = " + kRole +
      "web\nweb_identity_token_file = " + tokenFile + "\nrole_session_name = zt-web\n" +
      "[profile container]\nrole_arn = " + kRole + "container\ncredential_source = EcsContainer\n" +
      "[profile ec2]\nrole_arn = " + kRole + "ec2\ncredential_source = Ec2InstanceMetadata\n");
  struct Row {
    const char* profile;
    std::vector<std::string> fetches;  // stand-in actions that handed out keys, with the role
    std::map<std::string, std::string> env;
  };
  const Row rows[] = {
      {"one", {"AssumeRole one"}, {}},
      {"two", {"AssumeRole one", "AssumeRole two"}, {}},
      {"self", {"AssumeRole self"}, {}},
      {"first", {"AssumeRole first"}, {}},  // role_arn wins over credential_process and keys
      {"web", {"AssumeRoleWithWebIdentity web"}, {}},
      {"container",
       {"container", "AssumeRole container"},
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds/x"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"}}},
      {"ec2",
       {"imds", "AssumeRole ec2"},
       {{"AWS_EC2_METADATA_DISABLED", ""}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", aws.Url()}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.profile);
    aws.Requests(true);
    ASSERT_FALSE(SignedCall(WithProfile(r.profile, config, r.env)))
        << SignedCall(WithProfile(r.profile, config, r.env)).message();
    std::vector<std::string> fetches;
    std::string signer = kKey;
    for (const json& e : aws.Requests()) {
      const std::string action = e["action"];
      if (action == "AssumeRole") {
        EXPECT_EQ(e["key"], signer) << "signed with the source's credentials";
        EXPECT_EQ(e["service"], "sts");
        EXPECT_EQ(e["region"], "us-west-2");
      }
      if (action == "DescribeDBClusters") {
        EXPECT_EQ(e["key"], signer) << "signed with the role's credentials";
        EXPECT_EQ(e["status"], 200);
      }
      if (!e.contains("issued")) continue;
      std::string role = e.value("form", json::object()).value("RoleArn", "");
      fetches.push_back(action + (role.empty() ? "" : " " + role.substr(sizeof kRole - 1)));
      signer = e["issued"];
    }
    EXPECT_EQ(fetches, r.fetches);
    EXPECT_NE(signer, kKey);
  }
}

TEST_F(ProfileCredentialsTest, AssumeRoleCarriesTheProfilesSettings) {
  const std::string config =
      Config(std::string("[profile full]\nrole_arn = ") + kRole + "full\nsource_profile = base\n" +
             "role_session_name = zt-test\nexternal_id = ext-1\nduration_seconds = 1800\n" +
             "[profile bare]\nrole_arn = " + kRole + "bare\nsource_profile = base\n");
  ASSERT_FALSE(SignedCall(WithProfile("full", config)));
  ASSERT_FALSE(SignedCall(WithProfile("bare", config)));
  std::vector<json> forms;
  for (const json& e : aws.Requests()) {
    if (e["action"] == "AssumeRole") forms.push_back(e["form"]);
  }
  ASSERT_EQ(forms.size(), 2u);
  EXPECT_EQ(forms[0], (json{{"Action", "AssumeRole"},
                            {"Version", "2011-06-15"},
                            {"RoleArn", std::string(kRole) + "full"},
                            {"RoleSessionName", "zt-test"},
                            {"ExternalId", "ext-1"},
                            {"DurationSeconds", "1800"}}));
  EXPECT_TRUE(forms[1]["RoleSessionName"].get<std::string>().starts_with("zt-aws-"));
  EXPECT_FALSE(forms[1].contains("ExternalId"));
  EXPECT_FALSE(forms[1].contains("DurationSeconds"));
}

TEST_F(ProfileCredentialsTest, RefusalsNameEveryProfileOfTheChain) {
  const std::string config =
      Config(std::string("[profile one]\nrole_arn = ") + kRole + "one\nsource_profile = base\n" +
             "[profile two]\nrole_arn = " + kRole + "two\nsource_profile = one\n");
  aws.Command({{"op", "fail"},
               {"action", "AssumeRole"},
               {"status", 403},
               {"code", "AccessDenied"},
               {"message", "not allowed"}});
  Error err = SignedCall(WithProfile("two", config));
  EXPECT_TRUE(err.message().starts_with(
      "DescribeDBClusters: failed to retrieve credentials: assume role (profile two): AssumeRole: "
      "failed to retrieve credentials: assume role (profile one): AssumeRole: AccessDenied: not "
      "allowed (status code: 403, request id: "))
      << err.message();
}

TEST_F(ProfileCredentialsTest, ChainsThatCannotWork) {
  const std::string config =
      Config(std::string("[profile a]\nrole_arn = ") + kRole + "a\nsource_profile = b\n" +
             "[profile b]\nrole_arn = " + kRole + "b\nsource_profile = a\n" +
             "[profile c]\nrole_arn = " + kRole + "c\nsource_profile = a\n" +
             "[profile lost]\nrole_arn = " + kRole + "lost\nsource_profile = nosuch\n" +
             "[profile empty]\nregion = eu-west-1\n" + "[profile hollow]\nrole_arn = " + kRole +
             "hollow\nsource_profile = empty\n" + "[profile alone]\nrole_arn = " + kRole +
             "alone\n" + "[profile both]\nrole_arn = " + kRole + "both\nsource_profile = base\n" +
             "credential_source = EcsContainer\n" + "[profile odd]\nrole_arn = " + kRole +
             "odd\ncredential_source = Laptop\n" + "[profile env]\nrole_arn = " + kRole +
             "env\ncredential_source = Environment\n" + "[profile ecs]\nrole_arn = " + kRole +
             "ecs\ncredential_source = EcsContainer\n" + "[profile long]\nrole_arn = " + kRole +
             "long\nsource_profile = base\nduration_seconds = 1h\n");
  struct Row {
    const char* profile;
    const char* error;
  };
  const Row rows[] = {
      {"a", "profile b: source_profile loop: a -> b -> a"},
      {"c", "profile b: source_profile loop: c -> a -> b -> a"},
      {"lost", "profile lost: source_profile nosuch does not exist"},
      {"hollow", "profile hollow: source_profile empty has no credentials"},
      {"alone",
       "profile alone: role_arn without source_profile, credential_source or "
       "web_identity_token_file"},
      {"both", "profile both: both source_profile and credential_source are set"},
      {"odd",
       "profile odd: credential_source Laptop: not Environment, Ec2InstanceMetadata or "
       "EcsContainer"},
      {"env",
       "profile env: credential_source Environment: AWS_ACCESS_KEY_ID or "
       "AWS_SECRET_ACCESS_KEY is not set"},
      {"ecs",
       "profile ecs: credential_source EcsContainer: neither "
       "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor AWS_CONTAINER_CREDENTIALS_FULL_URI is set"},
      {"long", "profile long: duration_seconds \"1h\" is not a whole number of seconds"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(NewSession(WithProfile(r.profile, config)).err.message(), r.error);
  }
  EXPECT_TRUE(aws.Requests().empty()) << "found out before any call";
}

TEST_F(ProfileCredentialsTest, CredentialProcess) {
  aws.Command({{"op", "keys"},
               {"keys", {{"ASIAPROCESS", "process-secret"}}},
               {"tokens", {{"ASIAPROCESS", "process-token"}}}});
  const std::string temporary =
      R"({"Version": 1, "AccessKeyId": "ASIAPROCESS", "SecretAccessKey": "process-secret",)"
      R"( "SessionToken": "process-token", "Expiration": "2100-01-01T00:00:00Z"})";
  const std::string longTerm = std::string(R"({"Version": 1, "AccessKeyId": ")") + kKey +
                               R"(", "SecretAccessKey": ")" + kSecret + R"("})";
  struct Row {
    const char* name;
    std::string script;
    const char* key;    // the key the call is signed with, or
    const char* error;  // the error after "DescribeDBClusters: failed to retrieve credentials: "
  };
  const Row rows[] = {
      {"temporary keys", "echo '" + temporary + "'", "ASIAPROCESS", ""},
      {"long-term keys, before the profile's own", "echo '" + longTerm + "'", kKey, ""},
      {"failure", "echo '" + longTerm + "'; echo failed >&2; exit 3", "", "exit status 3"},
      {"bad JSON", "echo '{\"AccessKeyId\": \"SECRET-OUTPUT\"'", "",
       "malformed credentials document"},
      {"wrong version", "echo '{\"Version\": 2, \"AccessKeyId\": \"SECRET-OUTPUT\"}'", "",
       "credentials document without Version 1"},
      {"too much output", "echo SECRET-OUTPUT; head -c 1048576 /dev/zero", "",
       "output longer than 1048576 bytes"},
      {"too slow", "echo SECRET-OUTPUT; sleep 30", "", "still running after 200ms"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string script = dir_.Write("process.sh", r.script);
    SessionOptions o = WithProfile("p", "[profile p]\ncredential_process = /bin/sh " + script +
                                            "\naws_access_key_id = AKIDUNKNOWN\n"
                                            "aws_secret_access_key = unknown\n");
    o.credentialProcessTimeout = milliseconds(200);
    aws.Requests(true);
    Error err = SignedCall(o);
    if (*r.key) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(aws.Requests().back()["key"], r.key);
      EXPECT_EQ(NewSession(o).value.credentials->Retrieve().value.source,
                "credential_process (profile p)");
    } else {
      EXPECT_EQ(err.message(), std::string("DescribeDBClusters: failed to retrieve credentials: "
                                           "credential_process (profile p): ") +
                                   r.error);
      EXPECT_TRUE(aws.Requests().empty());
    }
  }
}

}  // namespace
}  // namespace zt::aws
