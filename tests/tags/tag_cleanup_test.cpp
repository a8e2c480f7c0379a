#include "tags/tag_cleanup.h"

#include <gtest/gtest.h>

namespace zt::tags {
namespace {

using apiclient::Tag;
using Tags = std::vector<Tag>;

std::string show(const Tags& tags) {
  std::string out;
  for (auto& t : tags) out += "{" + t.Key + " " + t.Value + "}";
  return out;
}

TEST(TagCleanupTest, Table) {
  const struct {
    Tags in, want;
  } rows[] = {
      {{{"Name/Env", "prod db"}}, {{"Name_Env", "prod_db"}}},
      {{{"A-z.0,9:_#", "v-1.2,3:4_#"}}, {{"A-z.0,9:_#", "v-1.2,3:4_#"}}},  // the allowed set
      {{{"\xc3\xa9", "x"}}, {{"_", "x"}}},  // one "_" per character, not per byte
      {{{"k", "\xe6\x97\xa5\xe6\x9c\xac"}}, {{"k", "__"}}},
      {{{"k\xff", "v"}}, {{"k_", "v"}}},         // a byte that is no UTF-8
      {{{"", "v"}, {"ok", ""}}, {{"ok", ""}}},   // an empty key is dropped
      {{{"k", "a"}, {"k", "b"}}, {{"k", "b"}}},  // the greater value wins
      {{{"k", "b"}, {"k", "a"}}, {{"k", "b"}}},
      {{{"a/b", "1"}, {"a b", "3"}, {"a_b", "2"}}, {{"a_b", "3"}}},  // equal once cleaned
      {{{"z", "1"}, {"a", "2"}}, {{"a", "2"}, {"z", "1"}}},
      {{}, {}},
  };
  for (auto& r : rows) EXPECT_EQ(show(cleanupTagNameValue(r.in)), show(r.want)) << show(r.in);
}

}  // namespace
}  // namespace zt::tags
