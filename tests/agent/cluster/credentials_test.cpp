// The shared credentials: digest, check and copy against the service stand-in.
#include "agent/cluster/credentials.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixture.h"
#include "testing/logcapture/log_capture.h"

namespace zt::agent::test {
namespace {

using apiclient::StringMap;
using V = std::vector<std::string>;

// Wraps a plain map for calculateCommonCredsHash(), which also accepts std::nullopt.
std::string digest(const StringMap& m) { return calculateCommonCredsHash(m); }

TEST(CredentialsDigestTest, TellsValuesApart) {
  EXPECT_EQ(calculateCommonCredsHash(std::nullopt), "") << "no credentials, no digest";
  // An empty map still has a 16-character digest, which keeps "credentials without shared keys"
  // apart from "no credentials".
  EXPECT_EQ(digest({}).size(), 16u);
  const std::pair<StringMap, StringMap> differ[] = {
      {{{"user", "ab"}, {"pass", ""}}, {{"user", "a"}, {"pass", "b"}}},
      {{{"user", "a"}}, {{"user", "a"}, {"pass", ""}}},
      {{}, {{"sslKey", ""}}},
      {{{"user", "a"}}, {{"pass", "a"}}},
      {{{"sslEnabled", "true"}}, {{"sslEnabled", "false"}}},
  };
  for (const auto& [a, b] : differ) {
    EXPECT_NE(digest(a), digest(b))
        << ::testing::PrintToString(a) << " " << ::testing::PrintToString(b);
  }
  EXPECT_EQ(digest({{"arn", "x"}, {"user", "u"}, {"pass", "p"}}),
            digest({{"host", "h"}, {"port", "1"}, {"user", "u"}, {"pass", "p"}}))
      << "only the shared keys count";
}

// The cluster host has "user" and an empty "pass", but no "sslKey".
TEST(CredentialsTest, OnlyDifferingHostsAreWrittenWithTheSharedKeys) {
  testing::LogCapture log;
  Harness h("credentials");
  const StringMap cluster = {{"arn", kClusterArn}, {"user", "admin"}, {"pass", ""}};
  h.svc.AddInstanceHost(
      31, "u1", "a", {{"host", "a.example"}, {"port", "27017"}, {"user", "admin"}, {"pass", ""}});
  h.svc.AddInstanceHost(
      32, "u2", "b", {{"host", "b.example"}, {"port", "27017"}, {"user", "old"}, {"sslKey", "k"}});
  h.svc.AddInstanceHost(33, "u3", "c", nullptr);
  ClusterHosts hosts;
  // Maps 31, 32, 33 to uuids u1, u2, u3 and names a, b, c, matching the hosts added above.
  for (std::uint64_t id : {31, 32, 33}) {
    apiclient::Host host;
    host.ID = id;
    host.UUID = "u" + std::to_string(id - 30);
    host.Name = std::string(1, static_cast<char>('a' + id - 31));
    hosts[host.UUID] = host;
  }

  auto [differing, err] = checkCommonCredentials(h.m, hosts, digest(cluster));
  ASSERT_FALSE(err) << err.message();
  // Host a has the same shared values, and its own host and port do not make it differ. Host c has
  // null credentials and does differ.
  EXPECT_THAT(differing, ::testing::ElementsAre(::testing::Key("u2"), ::testing::Key("u3")));
  EXPECT_EQ(differing["u2"].Credentials.at("sslKey"), "k") << "read into the host record";

  ASSERT_FALSE(setCommonCredentials(h.m, differing, cluster));
  // The fake stores the body of the PUT as a whole, so this shows what was sent: b's own host and
  // port are kept, and its "sslKey" is gone because the cluster has none.
  EXPECT_EQ(h.svc.Credentials(32),
            json({{"host", "b.example"}, {"port", "27017"}, {"user", "admin"}, {"pass", ""}}));
  // Nothing is made up for c: it gets the shared keys present in the cluster's credentials and no
  // host or port, and the ARN is not copied.
  EXPECT_EQ(h.svc.Credentials(33), json({{"user", "admin"}, {"pass", ""}}));
  const std::string pid = "pid[" + std::to_string(getpid()) + "] ";
  EXPECT_EQ(log.Lines(),
            (V{"[INFO] " + pid + "Successfully updated common credentials for host b(u2)",
               "[INFO] " + pid + "Successfully updated common credentials for host c(u3)"}));
}

}  // namespace
}  // namespace zt::agent::test
