/*
 * Checks that Rand gives two lowercase hex digits per byte, 16 bytes by default, and that two
 * calls differ.
 */
#include "core/uuid/uuid.h"

#include <gtest/gtest.h>

namespace zt::uuid {
namespace {

TEST(UuidTest, LowerHexOfTheRequestedLength) {
  const std::pair<std::size_t, std::size_t> rows[] = {{16, 32}, {4, 8}, {1, 2}, {0, 0}, {1000, 2000}};
  for (auto [bytes, chars] : rows) {
    std::string s = bytes == 16 ? Rand() : Rand(bytes);
    EXPECT_EQ(s.size(), chars);
    // An empty string passes too, so the zero row holds.
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos) << s;
  }
  EXPECT_NE(Rand(), Rand());
}

}  // namespace
}  // namespace zt::uuid
