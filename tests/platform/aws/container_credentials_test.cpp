#include "platform/aws/container_credentials.h"

#include <gtest/gtest.h>

#include "platform/aws/credentials_json.h"

namespace zt::aws {
namespace {

TEST(ContainerCredentialsTest, SettingsFromTheEnvironment) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string url;    // empty: no settings
    std::string error;  // empty: none
  };
  const Row rows[] = {
      {{}, "", ""},
      {{{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"},
        {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://evil.example/"}},
       "http://169.254.170.2/v2/credentials/abc",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://creds.example:8443/v1/credentials"}},
       "https://creds.example:8443/v1/credentials",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9000/creds"}},
       "http://127.0.0.1:9000/creds",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v1/credentials"}},
       "http://169.254.170.23/v1/credentials",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://[::1]/creds"}}, "http://[::1]/creds", ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://[fd00:ec2::23]/v1/credentials"}},
       "http://[fd00:ec2::23]/v1/credentials",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://localhost:8080/c"}},
       "http://localhost:8080/c",
       ""},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://evil.example/creds"}},
       "",
       "container credentials: refusing \"http://evil.example/creds\": http is allowed only to a "
       "loopback or container host"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1.evil.example/creds"}},
       "",
       "container credentials: refusing \"http://127.0.0.1.evil.example/creds\": http is allowed "
       "only to a loopback or container host"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1/creds"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "tok\r\nX-Evil: 1"}},
       "",
       "container credentials: authorization token holds a line break"},
  };
  for (const Row& r : rows) {
    auto [s, err] = ContainerSettingsFrom(Environment(r.env), "http://169.254.170.2");
    EXPECT_EQ(err.message(), r.error) << r.url;
    if (r.url.empty()) {
      EXPECT_FALSE(s);
    } else {
      ASSERT_TRUE(s) << r.url;
      EXPECT_EQ(s->url.scheme + "://" + s->url.host + s->url.path, r.url);
    }
  }
}

TEST(ContainerCredentialsTest, CredentialDocuments) {
  auto [c, err] = ParseCredentialsJson(
      R"({"AccessKeyId":"ASIA1","SecretAccessKey":"S","Token":"T","Expiration":"2030-01-02T03:04:05Z",
          "RoleArn":"arn:aws:iam::1:role/r"})",
      "container");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(c.accessKeyId, "ASIA1");
  EXPECT_EQ(c.sessionToken, "T");
  EXPECT_EQ(c.source, "container");
  ASSERT_TRUE(c.expires);

  struct Row {
    const char* body;
    const char* error;
  };
  const Row rows[] = {
      {"", "malformed credentials document"},
      {R"({"AccessKeyId":"A"})", "credentials document without AccessKeyId or SecretAccessKey"},
      {R"({"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"soon"})",
       "credentials document with bad time \"soon\""},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseCredentialsJson(r.body, "x").err.message(), r.error);
}

}  // namespace
}  // namespace zt::aws
