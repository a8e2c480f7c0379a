/*
 * Walks one bundle through successive selections: each Set replaces the previous preset, and get
 * expands the selected one into option values, a bare name becoming "true".
 */
#include "config/bundle.h"

#include <gtest/gtest.h>

namespace zt::config {
namespace {

TEST(BundleTest, SelectsPresetsAndExpandsThem) {
  bundle b(
      {{"quiet", {"log-level=1", "dry-run"}}, {"loud", {"log-level=6", "x=a=b"}}, {"none", {}}});
  EXPECT_FALSE(b.isSet());
  EXPECT_TRUE(b.get().empty());
  EXPECT_EQ(b.String(), "");

  ASSERT_FALSE(b.Set("quiet"));
  EXPECT_TRUE(b.isSet());
  EXPECT_EQ(b.String(), "quiet");
  EXPECT_EQ(b.get(), (std::map<std::string, std::string>{{"log-level", "1"}, {"dry-run", "true"}}));

  ASSERT_FALSE(b.Set("loud"));
  EXPECT_EQ(b.get(), (std::map<std::string, std::string>{{"log-level", "6"}, {"x", "a=b"}}));

  // Names are case-sensitive, and a refused one leaves the earlier selection in force.
  EXPECT_EQ(b.Set("Loud").message(), "invalid bundle value Loud");
  EXPECT_EQ(b.String(), "loud");

  ASSERT_FALSE(b.Set("none"));
  EXPECT_TRUE(b.get().empty());
}

}  // namespace
}  // namespace zt::config
