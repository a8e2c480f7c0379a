/*
 * Checks that an ARN splits into its five fields and prints back unchanged, and that malformed
 * text is refused with the right reason.
 */
#include "platform/aws/arn.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

TEST(ArnTest, ParsesAndPrintsBack) {
  struct Row {
    const char* text;
    Arn want;
  };
  // Only the first five colons separate fields, so "cluster:a:b:c" stays whole as the resource.
  // Empty fields are accepted, up to "arn:::::" where all five are empty.
  const Row rows[] = {
      {"arn:aws:rds:us-east-1:123456789012:cluster:docdb-1",
       {"aws", "rds", "us-east-1", "123456789012", "cluster:docdb-1"}},
      {"arn:aws-cn:rds:cn-north-1:1:cluster:a:b:c",
       {"aws-cn", "rds", "cn-north-1", "1", "cluster:a:b:c"}},
      {"arn:aws:s3:::bucket/key", {"aws", "s3", "", "", "bucket/key"}},
      {"arn:::::", {"", "", "", "", ""}},
  };
  for (const Row& r : rows) {
    auto [arn, err] = ParseArn(r.text);
    ASSERT_FALSE(err) << r.text << ": " << err.message();
    EXPECT_EQ(arn, r.want) << r.text;
    EXPECT_EQ(arn.String(), r.text);
  }
}

TEST(ArnTest, MalformedArnsAreRefused) {
  struct Row {
    const char* text;
    const char* error;
  };
  // The prefix is checked first and its case matters: "cluster:x" is also too short but is
  // reported for its prefix.
  const Row rows[] = {
      {"", "arn: invalid prefix"},
      {"ARN:aws:rds:us-east-1:1:cluster:x", "arn: invalid prefix"},
      {"cluster:x", "arn: invalid prefix"},
      {"arn:aws:rds:us-east-1:123456789012", "arn: not enough sections"},
      {"arn:aws:rds", "arn: not enough sections"},
      {"arn:", "arn: not enough sections"},
  };
  for (const Row& r : rows) {
    auto [arn, err] = ParseArn(r.text);
    EXPECT_EQ(err.message(), r.error) << r.text;
  }
}

}  // namespace
}  // namespace zt::aws
