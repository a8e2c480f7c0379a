// A test fixture with a running AWS stand-in, long-term keys it accepts, and session options
// whose environment points every service at it (and nowhere else: no home directory, instance
// metadata off unless a test turns it on). The tests of a suite share one stand-in, reset before
// each test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/aws/docdb_service.h"
#include "platform/aws/session.h"
#include "testing/aws/aws_standin.h"

namespace zt::aws {

class StandInTest : public ::testing::Test {
 protected:
  static constexpr char kKey[] = "AKIDSTANDIN";
  static constexpr char kSecret[] = "standin/secret+key";

  static void SetUpTestSuite() { standIn_ = std::make_unique<AwsStandIn>(); }
  static void TearDownTestSuite() { standIn_.reset(); }
  void SetUp() override {
    aws.Reset();
    aws.Command({{"op", "keys"}, {"keys", {{kKey, kSecret}}}});
  }

  // Options with these variables on top of the stand-in's endpoints and the long-term keys;
  // a variable set to "" is left out.
  SessionOptions Options(const std::map<std::string, std::string>& vars = {}) {
    std::map<std::string, std::string> env = {
        {"AWS_ENDPOINT_URL", aws.Url()},    {"AWS_ACCESS_KEY_ID", kKey},
        {"AWS_SECRET_ACCESS_KEY", kSecret}, {"AWS_EC2_METADATA_DISABLED", "true"},
        {"HOME", "/nonexistent"},
    };
    for (const auto& [k, v] : vars) {
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    SessionOptions o;
    o.env = Environment(env);
    o.retry.baseDelay = std::chrono::milliseconds(2);
    o.metadataTimeout = std::chrono::milliseconds(500);
    return o;
  }

  // Makes a session and one signed DocumentDB call with it; returns the call's error.
  Error SignedCall(const SessionOptions& o) {
    auto [svc, err] = awsDocdbResolver(o).Resolve("us-west-2");
    if (err) return err;
    return svc->DescribeDBClusters({}).err;
  }

  static inline std::unique_ptr<AwsStandIn> standIn_;
  AwsStandIn& aws = *standIn_;
};

}  // namespace zt::aws
