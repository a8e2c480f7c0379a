/*
 * Tables of inputs and expected results for lexical path cleaning and for replacing a marker such
 * as {RUNDIR} in a path.
 */
#include "common/filenames/filenames.h"

#include <gtest/gtest.h>

namespace zt::common {
namespace {

// Going up stops at the root, so "/a/b/../../.." gives "/", while a relative path keeps what it
// cannot resolve: "a/../.." gives "..".
TEST(FilenamesTest, CleanPathTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "."},          {"/", "/"},          {"a/b/", "a/b"},        {"//a//b", "/a/b"},
      {"a/./b", "a/b"},   {"a/../b", "b"},     {"/../a", "/a"},        {"../../a", "../../a"},
      {"a/../..", ".."},  {"./", "."},         {"/a/b/../../..", "/"}, {"a/b/c/../../d", "a/d"},
      {"unix://x", "unix:/x"},
  };
  for (auto [in, want] : rows) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(FilenamesTest, ReplacePathPartTable) {
  const struct {
    const char *path, *marker, *replacement, *want;
  } rows[] = {
      {"{RUNDIR}/a.sock", "{RUNDIR}", "/tmp/x/", "/tmp/x/a.sock"},
      {"unix://{RUNDIR}/a", "{RUNDIR}", "/var/run/zentrova", "unix:/var/run/zentrova/a"},
      {"udp://127.0.0.1:8125", "{RUNDIR}", "/run", "udp://127.0.0.1:8125"},  // unchanged
      {"{RUNDIR}/{RUNDIR}", "{RUNDIR}", "/r", "/r/{RUNDIR}"},  // only the first
      {"a//b", "", "/r", "a//b"},                              // empty marker: unchanged
      {"{RUNDIR}", "{RUNDIR}", "", ""},                        // nothing to join
      {"x/{RUNDIR}/../y/", "{RUNDIR}", "r", "x/y"},
  };
  for (auto& r : rows)
    EXPECT_EQ(ReplacePathPart(r.path, r.marker, r.replacement), r.want) << r.path;
  EXPECT_EQ(ReplacePathPartSlice({"{RUNDIR}/a", "b"}, "{RUNDIR}", "/r"),
            (std::vector<std::string>{"/r/a", "b"}));
  EXPECT_TRUE(ReplacePathPartSlice({}, "{RUNDIR}", "/r").empty());
}

}  // namespace
}  // namespace zt::common
