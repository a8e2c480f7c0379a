// The credential and region chains against the local stand-in serving STS, the container
// endpoint and the instance metadata service.
#include "platform/aws/session.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/aws/docdb_service.h"
#include "standin_fixture.h"
#include "testing/peers/process.h"

namespace zt::aws {
namespace {

using namespace std::chrono;
using nlohmann::json;

class SessionTest : public StandInTest {
 protected:
  peers::TempDir dir_;
};

// Without the environment's keys, each source in turn; the stand-in refuses any call whose
// signature, key or session token it does not know.
TEST_F(SessionTest, EachCredentialSource) {
  const std::string tokenFile = dir_.Write("web-token", "web-identity-token");
  // The file ends in a newline, while the variable in a later row holds the bare token. Both must
  // be accepted, so the newline has to go before the token is sent.
  const std::string authFile = dir_.Write("auth-token", "container-token\n");
  dir_.Write("credentials", std::string("[dev]\naws_access_key_id = ") + kKey +
                                "\naws_secret_access_key = " + kSecret + "\n");
  // An empty value counts as unset. The first row passes no variables and still finds keys in the
  // environment, so the other rows must blank those out for the chain to move on to its next
  // source.
  const std::map<std::string, std::string> noKeys = {{"AWS_ACCESS_KEY_ID", ""},
                                                     {"AWS_SECRET_ACCESS_KEY", ""}};
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    const char* source;
    const char* fetch;  // the stand-in action that handed out temporary keys, if any
  };
  const Row rows[] = {
      {"environment", {}, "environment", ""},
      {"web identity",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
        {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/zt"},
        {"AWS_ROLE_SESSION_NAME", "zt-test"}},
       "web identity",
       "AssumeRoleWithWebIdentity"},
      {"shared profile",
       {{"AWS_PROFILE", "dev"}, {"AWS_SHARED_CREDENTIALS_FILE", dir_.File("credentials")}},
       "profile dev",
       ""},
      {"container, full URI and token file",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", aws.Url() + "/creds/full"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", authFile},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "ignored"}},
       "container",
       "container"},
      {"container, relative URI",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/creds/relative"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"}},
       "container",
       "container"},
      {"instance metadata",
       {{"AWS_EC2_METADATA_DISABLED", ""}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", aws.Url()}},
       "instance metadata",
       "imds-token"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::map<std::string, std::string> env = r.env;
    if (std::string(r.name) != "environment") env.insert(noKeys.begin(), noKeys.end());
    SessionOptions o = Options(env);
    o.containerBase = aws.Url();
    // Given directly, the region needs no lookup in the environment, a profile or the metadata
    // service, which would add requests of its own.
    o.region = "us-west-2";
    auto [session, err] = NewSession(o);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(session.credentials->Retrieve().value.source, r.source);
    // Drops the requests that Retrieve just caused, so the log read below starts with the fetch
    // made by the signed call itself.
    aws.Requests(true);
    // The streamed message is evaluated only when the assertion fails, so a passing run makes one
    // signed call and not two.
    ASSERT_FALSE(SignedCall(o)) << SignedCall(o).message();
    json log = aws.Requests(true);
    const json& call = log.back();
    EXPECT_EQ(call["action"], "DescribeDBClusters");
    EXPECT_EQ(call["status"], 200);
    if (*r.fetch) {
      std::string issued;
      // An entry without an issued key leaves the variable as it was, so the loop ends with the
      // latest key handed out, whichever request of the exchange carried it.
      for (const json& e : log) issued = e.value("issued", issued);
      // The fetch comes first in the log, since the keys must be there before the request can be
      // signed. For instance metadata that first step is the request for a token.
      EXPECT_EQ(log.front()["action"], r.fetch);
      EXPECT_EQ(call["key"], issued) << "signed with the temporary key just handed out";
    } else {
      EXPECT_EQ(call["key"], kKey);
    }
  }
}

TEST_F(SessionTest, WebIdentityCallCarriesRoleAndSessionName) {
  const std::string tokenFile = dir_.Write("web-token", "web-identity-token");
  // Blanking the key id alone is enough to pass over the environment's keys. No session name is
  // set either, so one is generated, and only its prefix can be checked.
  SessionOptions o = Options({{"AWS_ACCESS_KEY_ID", ""},
                              {"AWS_WEB_IDENTITY_TOKEN_FILE", tokenFile},
                              {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/zt"}});
  ASSERT_FALSE(SignedCall(o));
  // The exchange with STS precedes the DocumentDB call that needs its keys.
  json sts = aws.Requests().front();
  EXPECT_EQ(sts["form"]["RoleArn"], "arn:aws:iam::123456789012:role/zt");
  EXPECT_TRUE(sts["form"]["RoleSessionName"].get<std::string>().starts_with("zt-aws-"));
  EXPECT_FALSE(sts.contains("key")) << "the STS call is not signed";
}

TEST_F(SessionTest, CredentialSourceFailures) {
  const std::string badToken = dir_.Write("bad-token", "not-the-token");
  struct Row {
    const char* name;
    std::map<std::string, std::string> env;
    const char* error;
  };
  // A source that is configured but fails ends the search: its own error is reported, not the one
  // for finding no source at all. The first four rows fail while a call is asking for credentials
  // and so carry the operation's name; the last two have no such prefix. The row with /dev/zero
  // needs the check for a regular file, as reading to the end would never finish.
  const Row rows[] = {
      {"web identity refused",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", badToken}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/zt"}},
       "DescribeDBClusters: failed to retrieve credentials: web identity: "
       "AssumeRoleWithWebIdentity: InvalidIdentityToken: Couldn't retrieve verification key from "
       "your identity provider (status code: 400, request id: "},
      {"web identity token file missing",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/nonexistent/token"},
        {"AWS_ROLE_ARN", "arn:aws:iam::1:role/zt"}},
       "DescribeDBClusters: failed to retrieve credentials: web identity: cannot read the token: "
       "open /nonexistent/token: no such file or directory"},
      {"web identity token endless",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "/dev/zero"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/zt"}},
       "DescribeDBClusters: failed to retrieve credentials: web identity: cannot read the token: "
       "read /dev/zero: not a regular file"},
      {"container token refused",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", aws.Url() + "/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "not-the-token"}},
       "DescribeDBClusters: failed to retrieve credentials: container credentials: AccessDenied: "
       "bad authorization token (status code: 403, request id: "},
      {"no source at all",
       {},
       "no AWS credentials found: instance metadata disabled by "
       "AWS_EC2_METADATA_DISABLED"},
      {"named profile missing",
       {{"AWS_PROFILE", "nosuch"}},
       "failed to get shared config profile, nosuch"},
  };
  for (const Row& r : rows) {
    std::map<std::string, std::string> env = r.env;
    env.insert({{"AWS_ACCESS_KEY_ID", ""}, {"AWS_SECRET_ACCESS_KEY", ""}});
    Error err = SignedCall(Options(env));
    // Only the start is compared, because some of these messages go on with a request id that the
    // table cannot know.
    EXPECT_TRUE(err.message().starts_with(r.error)) << r.name << ": " << err.message();
    // Both refused tokens, one from a file and one from a variable, have this same text, so a
    // single search shows that neither gets into an error message.
    EXPECT_EQ(err.message().find("not-the-token"), std::string::npos) << r.name;
  }
}

TEST_F(SessionTest, TemporaryCredentialsAreRenewedBeforeTheyExpire) {
  aws.Command({{"op", "state"}, {"credential_seconds", 0.8}});
  SessionOptions o = Options({{"AWS_ACCESS_KEY_ID", ""},
                              {"AWS_CONTAINER_CREDENTIALS_FULL_URI", aws.Url() + "/creds"},
                              {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-token"}});
  // Keys that live 800 ms with a margin of 500 ms are reused for about 300 ms. The first two calls
  // have to fit in that time; after the 350 ms sleep at most 450 ms of life remain, so the third
  // call must fetch new keys.
  o.refreshMargin = milliseconds(500);
  // One client serves all three calls, because the cached credentials live with it. SignedCall
  // would not do here: each use of it fetches afresh.
  auto [svc, err] = awsDocdbResolver(o).Resolve("us-west-2");
  ASSERT_FALSE(err);
  ASSERT_FALSE(svc->DescribeDBClusters({}).err);
  ASSERT_FALSE(svc->DescribeDBClusters({}).err);
  std::this_thread::sleep_for(milliseconds(350));  // now within 500 ms of the expiry
  ASSERT_FALSE(svc->DescribeDBClusters({}).err);
  std::vector<std::string> actions, keys;
  for (const json& r : aws.Requests()) {
    actions.push_back(r["action"]);
    // For a signed call this is the key it was signed with, for a container answer the key it
    // issued. Entries 0 and 3 are therefore issued keys, and the others show which of them was
    // used.
    keys.push_back(r.value("key", r.value("issued", "")));
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{"container", "DescribeDBClusters", "DescribeDBClusters",
                                      "container", "DescribeDBClusters"}));
  EXPECT_EQ(keys[1], keys[0]);
  EXPECT_EQ(keys[2], keys[0]);
  EXPECT_NE(keys[3], keys[0]);
  EXPECT_EQ(keys[4], keys[3]);
}

TEST_F(SessionTest, InstanceMetadataUsesTokensAndTimeLimits) {
  SessionOptions o = Options({{"AWS_ACCESS_KEY_ID", ""},
                              {"AWS_EC2_METADATA_DISABLED", ""},
                              {"AWS_EC2_METADATA_SERVICE_ENDPOINT", aws.Url()}});
  // Far below the 1 s delay set for the token answer, so a delayed attempt is sure to be cut off.
  o.metadataTimeout = milliseconds(200);
  // One slow token answer: cut off by the time limit and retried.
  aws.Command({{"op", "delay"}, {"action", "imds-token"}, {"seconds", 1}});
  ASSERT_FALSE(SignedCall(o)) << SignedCall(o).message();
  json log = aws.Requests(true);
  std::vector<std::string> methods;
  for (const json& r : log)
    methods.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  // The attempt that timed out is logged too, hence the two PUTs. The first GET then returns the
  // role's name, the second asks for that role's keys, and the POST is the signed call.
  EXPECT_EQ(methods, (std::vector<std::string>{
                         "PUT /latest/api/token", "PUT /latest/api/token",
                         "GET /latest/meta-data/iam/security-credentials/",
                         "GET /latest/meta-data/iam/security-credentials/zt-test-role", "POST /"}));

  // Three delays use up all three attempts, where the single one above left a retry to succeed.
  aws.Command({{"op", "delay"}, {"action", "imds-token"}, {"seconds", 1}, {"times", 3}});
  Error err = SignedCall(o);
  EXPECT_TRUE(err.message().starts_with(
      "DescribeDBClusters: failed to retrieve credentials: instance metadata: "))
      << err.message();
  EXPECT_TRUE(err.message().ends_with("; gave up after 3 attempts")) << err.message();
}

TEST_F(SessionTest, RetrySettingsFromTheEnvironmentThenTheProfile) {
  // The default profile has valid settings that differ from the built-in ones, so a row shows
  // which source won. Profile bad has two invalid values, to see which is reported.
  const std::string config = dir_.Write(
      "retry-config", "[default]\nretry_mode = adaptive\nmax_attempts = 5\n[profile bad]\n"
                      "retry_mode = fast\nmax_attempts = 0\n");
  struct Row {
    std::map<std::string, std::string> env;
    RetryMode mode;
    int attempts;
    const char* error;  // empty: none
  };
  // Each setting is looked up by itself, the environment before the profile: AWS_MAX_ATTEMPTS=10
  // alone leaves the profile's adaptive mode in force. Mode names ignore case, and legacy is taken
  // as standard. A value that is overridden is not checked, so in the last row AWS_RETRY_MODE
  // hides the bad retry_mode and the error is about max_attempts.
  const Row rows[] = {
      {{}, RetryMode::kStandard, 3, ""},
      {{{"AWS_CONFIG_FILE", config}}, RetryMode::kAdaptive, 5, ""},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_RETRY_MODE", "Standard"}, {"AWS_MAX_ATTEMPTS", "1"}},
       RetryMode::kStandard, 1, ""},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_MAX_ATTEMPTS", "10"}}, RetryMode::kAdaptive, 10, ""},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_RETRY_MODE", "legacy"}}, RetryMode::kStandard, 5, ""},
      {{{"AWS_RETRY_MODE", "quick"}}, RetryMode::kStandard, 3,
       "AWS_RETRY_MODE must be standard, adaptive or legacy, not \"quick\""},
      {{{"AWS_MAX_ATTEMPTS", "3x"}}, RetryMode::kStandard, 3,
       "AWS_MAX_ATTEMPTS must be a whole number above 0, not \"3x\""},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "bad"}}, RetryMode::kStandard, 3,
       "retry_mode of profile bad must be standard, adaptive or legacy, not \"fast\""},
      {{{"AWS_CONFIG_FILE", config}, {"AWS_PROFILE", "bad"}, {"AWS_RETRY_MODE", "adaptive"}},
       RetryMode::kStandard, 3, "max_attempts of profile bad must be a whole number above 0, not \"0\""},
  };
  for (const Row& r : rows) {
    std::map<std::string, std::string> env = r.env;
    // Without a region NewSession would fail for that reason, and no row could get as far as its
    // retry settings.
    env["AWS_REGION"] = "us-east-1";
    auto [s, err] = NewSession(Options(env));
    EXPECT_EQ(err.message(), r.error);
    // On an error there are no settings to compare, so the mode and attempts in such rows are not
    // tested.
    if (err) continue;
    EXPECT_EQ(s.retry.mode, r.mode) << r.attempts;
    EXPECT_EQ(s.retry.maxAttempts, r.attempts);
  }
}

TEST_F(SessionTest, RegionChain) {
  const std::string config = dir_.Write("config", "[default]\nregion = eu-north-1\n");
  // Sets the region that the metadata service reports; it differs from those in the rows above it,
  // so the answer shows its source.
  aws.Command({{"op", "state"}, {"region", "ap-southeast-2"}});
  struct Row {
    std::map<std::string, std::string> env;
    const char* region;  // empty: an error
  };
  // Each row drops the source that won the row before: AWS_REGION, then AWS_DEFAULT_REGION, then
  // the profile, then instance metadata, until nothing is left.
  const Row rows[] = {
      {{{"AWS_REGION", "us-east-2"},
        {"AWS_DEFAULT_REGION", "us-west-1"},
        {"AWS_CONFIG_FILE", config}},
       "us-east-2"},
      {{{"AWS_DEFAULT_REGION", "us-west-1"}, {"AWS_CONFIG_FILE", config}}, "us-west-1"},
      {{{"AWS_CONFIG_FILE", config}}, "eu-north-1"},
      {{{"AWS_EC2_METADATA_DISABLED", ""}, {"AWS_EC2_METADATA_SERVICE_ENDPOINT", aws.Url()}},
       "ap-southeast-2"},
      {{}, ""},
  };
  for (const Row& r : rows) {
    auto [s, err] = NewSession(Options(r.env));
    if (*r.region) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_EQ(s.region, r.region);
    } else {
      // The error names both ways to set a region and also says why the last source, instance
      // metadata, gave none.
      EXPECT_EQ(err.message(),
                "missing AWS region: set AWS_REGION or a region in profile default (instance "
                "metadata disabled by AWS_EC2_METADATA_DISABLED)");
    }
  }
  // A region given to the session wins over the chain; the DocumentDB client takes the ARN's.
  SessionOptions o = Options({{"AWS_REGION", "us-east-2"}});
  o.region = "sa-east-1";
  EXPECT_EQ(NewSession(o).value.region, "sa-east-1");
}

}  // namespace
}  // namespace zt::aws
