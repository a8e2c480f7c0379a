#include "platform/aws/endpoint.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

TEST(EndpointTest, RegionalEndpointsOfEachPartition) {
  struct Row {
    const char* service;
    const char* prefix;
    const char* region;
    const char* host;
  };
  const Row rows[] = {
      {"DocDB", "rds", "eu-west-1", "rds.eu-west-1.amazonaws.com"},
      {"SSM", "ssm", "us-gov-west-1", "ssm.us-gov-west-1.amazonaws.com"},
      {"DocDB", "rds", "cn-north-1", "rds.cn-north-1.amazonaws.com.cn"},
      {"STS", "sts", "us-iso-east-1", "sts.us-iso-east-1.c2s.ic.gov"},
      {"STS", "sts", "us-isob-east-1", "sts.us-isob-east-1.sc2s.sgov.gov"},
  };
  for (const Row& r : rows) {
    auto [ep, err] = ResolveEndpoint(Environment(), r.service, r.prefix, r.region);
    ASSERT_FALSE(err) << r.region << ": " << err.message();
    EXPECT_EQ(ep, (ServiceEndpoint{"https", r.host, "/"})) << r.region;
  }
}

TEST(EndpointTest, EnvironmentOverridesServiceSpecificFirst) {
  Environment env({{"AWS_ENDPOINT_URL", "http://127.0.0.1:4566"},
                   {"AWS_ENDPOINT_URL_SSM", "HTTPS://[::1]:8443/base"}});
  auto [ssm, err] = ResolveEndpoint(env, "SSM", "ssm", "eu-west-1");
  ASSERT_FALSE(err);
  EXPECT_EQ(ssm, (ServiceEndpoint{"https", "[::1]:8443", "/base"}));
  auto [docdb, err2] = ResolveEndpoint(env, "DocDB", "rds", "eu-west-1");
  ASSERT_FALSE(err2);
  EXPECT_EQ(docdb, (ServiceEndpoint{"http", "127.0.0.1:4566", "/"}));
  auto [noRegion, err3] = ResolveEndpoint(env, "DocDB", "rds", "");
  EXPECT_FALSE(err3) << "an endpoint override needs no region to find the host";
}

TEST(EndpointTest, RegionsThatAreNoDnsLabelAreRefused) {
  struct Row {
    const char* region;
    const char* error;
  };
  const Row rows[] = {
      {"", "missing AWS region"},
      {"evil.example.com/#", "invalid AWS region \"evil.example.com/#\""},
      {"eu-west-1.attacker.net", "invalid AWS region \"eu-west-1.attacker.net\""},
      {"EU-WEST-1", "invalid AWS region \"EU-WEST-1\""},
      {"-eu", "invalid AWS region \"-eu\""},
      {"eu west", "invalid AWS region \"eu west\""},
  };
  for (const Row& r : rows) {
    auto [ep, err] = ResolveEndpoint(Environment(), "DocDB", "rds", r.region);
    EXPECT_EQ(err.message(), r.error) << r.region;
  }
}

TEST(EndpointTest, MalformedOverrideUrls) {
  struct Row {
    const char* url;
    const char* error;
  };
  const Row rows[] = {
      {"localhost:4566", "\"localhost:4566\": no scheme"},
      {"ftp://localhost", "\"ftp://localhost\": scheme is not http or https"},
      {"http://", "\"http://\": no host"},
      {"http://:80", "\"http://:80\": no host"},
      {"http://host:", "\"http://host:\": bad port"},
      {"http://host:99999", "\"http://host:99999\": bad port"},
      {"http://host:12a", "\"http://host:12a\": bad port"},
      {"http://ho st", "\"http://ho st\": bad host"},
      {"http://[::1", "\"http://[::1\": bad host"},
      {"http://host/?a=b", "\"http://host/?a=b\": query or fragment given"},
      {"http://user@host", "\"http://...@host\": user info given"},
      {"https://AKID:SECRET@host/", "\"https://...@host/\": user info given"},
  };
  for (const Row& r : rows) {
    auto [ep, err] = ResolveEndpoint(Environment({{"AWS_ENDPOINT_URL_DOCDB", std::string(r.url)}}),
                                     "DocDB", "rds", "eu-west-1");
    EXPECT_EQ(err.message(), std::string("invalid endpoint URL ") + r.error);
  }
}

}  // namespace
}  // namespace zt::aws
