/*
 * Checks that StringSlice turns comma-separated text into items and joins them again, without
 * trimming spaces or removing duplicates.
 */
#include "config/string_slice.h"

#include <gtest/gtest.h>

namespace zt::config {
namespace {

TEST(StringSliceTest, SetSplitsAtCommasAndDropsEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
    std::string error;
  };
  // A failed Set must leave the old items alone: "," holds no piece, so the result is "empty list"
  // and still {"old"}. A good text replaces them: "a" gives {"a"}, not {"old", "a"}.
  const std::vector<std::string> start = {"old"};
  const std::vector<Case> cases = {
      {"a", {"a"}, ""},
      {"a,b", {"a", "b"}, ""},
      {",,a,,b,", {"a", "b"}, ""},
      {" a , b", {" a ", " b"}, ""},
      {"a,a", {"a", "a"}, ""},
      {",", start, "empty list"},
      {"", start, "empty list"},
      {",,,", start, "empty list"},
  };
  for (const auto& c : cases) {
    StringSlice s(start);
    EXPECT_EQ(s.Set(c.text).message(), c.error) << c.text;
    EXPECT_EQ(s.items(), c.want) << c.text;
  }
}

TEST(StringSliceTest, TextFormJoinsWithCommas) {
  EXPECT_EQ(StringSlice({"{RUNDIR}/x.gob", "127.0.0.1:8034"}).String(),
            "{RUNDIR}/x.gob,127.0.0.1:8034");
  EXPECT_EQ(StringSlice().String(), "");
  StringSlice s;
  ASSERT_FALSE(s.Set(",,a,,b,"));
  EXPECT_EQ(s.String(), "a,b");
}

}  // namespace
}  // namespace zt::config
