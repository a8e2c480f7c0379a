/*
 * Checks how a JSON reply listing parameters becomes a result and an error. Fields that are absent
 * stay distinguishable from present ones, while a wrong shape gives an error and an empty
 * parameter list.
 */
#include "platform/aws/ssm_reply.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

TEST(SsmReplyTest, ReadsParametersAndToken) {
  auto [out, err] = ParseGetParametersByPath(R"({
    "NextToken": "page-2",
    "Parameters": [
      {"ARN": "arn:aws:ssm:eu-west-1:1:parameter/zt/log-level", "DataType": "text",
       "LastModifiedDate": 1.7E9, "Name": "/zt/log-level", "Type": "String", "Value": "6",
       "Version": 3},
      {"Name": "/zt/api-token", "Type": "SecureString", "Value": "s3cr\u00e9t"},
      {"Name": "/zt/no-value"},
      {"Value": "nameless"},
      null
    ]})");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(out.NextToken, "page-2");
  // Five entries go in and four come out: the null is skipped, while entries lacking a name or a
  // value are kept. The assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(out.Parameters.size(), 4u);
  EXPECT_EQ(out.Parameters[0].Name, "/zt/log-level");
  EXPECT_EQ(out.Parameters[0].Value, "6");
  EXPECT_EQ(out.Parameters[1].Value, "s3cr\xC3\xA9t");
  EXPECT_FALSE(out.Parameters[2].Value);
  EXPECT_FALSE(out.Parameters[3].Name);
}

TEST(SsmReplyTest, EmptyReplyHasNoParametersAndNoToken) {
  // A null token and a missing one must read the same, as must an empty list and a missing one.
  for (const char* body : {"{}", R"({"Parameters": [], "NextToken": null})"}) {
    auto [out, err] = ParseGetParametersByPath(body);
    ASSERT_FALSE(err) << body;
    EXPECT_TRUE(out.Parameters.empty());
    EXPECT_FALSE(out.NextToken);
  }
}

TEST(SsmReplyTest, MalformedRepliesAreErrorsThatQuoteNothing) {
  struct Row {
    const char* body;
    const char* error;
  };
  // Syntax errors report the length of the body alone, because a truncated reply may hold a secret
  // value: the second body is cut off after 60 bytes and its message gives just that number. Shape
  // errors name the field, not its content.
  const Row rows[] = {
      {"", "malformed JSON reply (0 bytes)"},
      {R"({"Parameters": [{"Name": "/zt/api-token", "Value": "hunter2")",
       "malformed JSON reply (60 bytes)"},
      {"[]", "unexpected JSON reply: not an object"},
      {R"({"Parameters": {}})", "unexpected JSON reply: Parameters is not a list"},
      {R"({"Parameters": ["x"]})", "unexpected JSON reply: a parameter is not an object"},
      {R"({"Parameters": [{"Name": 5}]})", "unexpected JSON reply: Name is not a string"},
      {R"({"NextToken": true})", "unexpected JSON reply: NextToken is not a string"},
  };
  for (const Row& r : rows) {
    auto [out, err] = ParseGetParametersByPath(r.body);
    EXPECT_EQ(err.message(), r.error) << r.body;
    EXPECT_TRUE(out.Parameters.empty());
  }
}

}  // namespace
}  // namespace zt::aws
