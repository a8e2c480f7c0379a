/*
 * Drives readParameterStore with a scripted client and checks both ends: the map and error it
 * returns, and the requests it sent. Prefixes are asked one after another, each page by page, and
 * a test's replies come from one queue, so a script must follow the order of prefixes and pages.
 * The first value found for a name stays, and an error ends the whole read but keeps the values
 * gathered so far.
 */
#include "config/parameter_store.h"

#include <gtest/gtest.h>

#include <deque>

namespace zt::config {
namespace {

// Answers each call with the next scripted reply and records the requests.
class FakeParameterStore : public ParameterStoreClient {
 public:
  struct Call {
    std::string path;
    bool withDecryption;
    std::string nextToken;
  };
  using Reply = Result<std::optional<GetParametersByPathOutput>>;

  Reply GetParametersByPath(const std::string& path, bool withDecryption,
                            const std::string& nextToken) override {
    calls.push_back({path, withDecryption, nextToken});
    // A script that has run out answers with an empty page and no token, so a reader that asks too
    // often still ends; the checks on calls are what reveal the extra request.
    if (replies.empty()) return {GetParametersByPathOutput{}, {}};
    Reply r = replies.front();
    replies.pop_front();
    return r;
  }

  static Reply Page(std::vector<Parameter> params, std::string next = "") {
    return {GetParametersByPathOutput{std::move(params), std::move(next)}, {}};
  }

  std::deque<Reply> replies;
  std::vector<Call> calls;
};

using Map = std::map<std::string, std::string>;

TEST(ParameterStoreTest, EmptyPrefixAsksNothing) {
  FakeParameterStore ps;
  auto [values, err] = readParameterStore(ps, "");
  EXPECT_FALSE(err);
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(ps.calls.empty());
}

TEST(ParameterStoreTest, StripsThePathAndAddsTheClosingSlash) {
  FakeParameterStore ps;
  // The path asked for is "/agents/zt/", 11 characters. A name must be longer than that to leave
  // something after the cut, so "/agents/zt/" and "/agents/zt" are dropped, while a name outside
  // the path keeps its full text.
  ps.replies = {FakeParameterStore::Page({
      {"/agents/zt/log-level", "2"},
      {"/agents/zt/", "too short"},
      {"/agents/zt", "shorter still"},
      {"/other/place/api-token", "taken whole"},
      {"", "no name"},
  })};
  auto [values, err] = readParameterStore(ps, "/agents/zt");
  EXPECT_FALSE(err);
  EXPECT_EQ(values, (Map{{"log-level", "2"}, {"/other/place/api-token", "taken whole"}}));
  ASSERT_EQ(ps.calls.size(), 1u);
  EXPECT_EQ(ps.calls[0].path, "/agents/zt/");
  EXPECT_TRUE(ps.calls[0].withDecryption);
  EXPECT_EQ(ps.calls[0].nextToken, "");
}

TEST(ParameterStoreTest, FollowsPagesAndTheFirstPrefixAndPageWin) {
  FakeParameterStore ps;
  // Three replies serve "/a/", one serves the empty middle piece, which is asked as "/", and two
  // serve "/b/". So x stays "a1" against "a2" and "root", and y stays "a2" against "b".
  ps.replies = {
      FakeParameterStore::Page({{"/a/x", "a1"}}, "t1"),
      FakeParameterStore::Page({{"/a/x", "a2"}, {"/a/y", "a2"}}, "t2"),
      FakeParameterStore::Page({{"/a/z", "a3"}}),
      FakeParameterStore::Page({{"/x", "root"}, {"/w", "root"}}),
      FakeParameterStore::Page({{"/b/y", "b"}, {"/b/v", "b"}}, "same"),
      FakeParameterStore::Page({{"/b/u", "b"}}, "same"),  // a token that repeats ends the path
  };
  auto [values, err] = readParameterStore(ps, "/a/,,/b");
  EXPECT_FALSE(err);
  EXPECT_EQ(values,
            (Map{{"x", "a1"}, {"y", "a2"}, {"z", "a3"}, {"w", "root"}, {"v", "b"}, {"u", "b"}}));
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& c : ps.calls) calls.emplace_back(c.path, c.nextToken);
  EXPECT_EQ(
      calls,
      (std::vector<std::pair<std::string, std::string>>{
          {"/a/", ""}, {"/a/", "t1"}, {"/a/", "t2"}, {"/", ""}, {"/b/", ""}, {"/b/", "same"}}));
}

TEST(ParameterStoreTest, ErrorsKeepWhatWasGathered) {
  FakeParameterStore ps;
  // The second page of "/a/" fails, so "/b" is never asked and the count stays at two.
  ps.replies = {FakeParameterStore::Page({{"/a/x", "1"}}, "t1"),
                {std::nullopt, Error("AccessDeniedException: no")}};
  auto [values, err] = readParameterStore(ps, "/a,/b");
  EXPECT_EQ(err.message(), "AccessDeniedException: no");
  EXPECT_EQ(values, (Map{{"x", "1"}}));
  EXPECT_EQ(ps.calls.size(), 2u);

  FakeParameterStore circle;  // page tokens A, B, A, ...: ends with an error, not for ever
  // The requests carry "", "A" and "B"; the third reply names "A" again, which was used earlier
  // but not just now, so this is an error and not the quiet end of a token repeated at once. The
  // fourth reply stays unread, and z from the third page is kept.
  circle.replies = {FakeParameterStore::Page({{"/a/x", "1"}}, "A"),
                    FakeParameterStore::Page({{"/a/y", "2"}}, "B"),
                    FakeParameterStore::Page({{"/a/z", "3"}}, "A"),
                    FakeParameterStore::Page({{"/a/w", "4"}}, "B")};
  auto [kept, looped] = readParameterStore(circle, "/a");
  EXPECT_EQ(looped.message(),
            "GetParametersByPath /a/: the page token A came back: the pages go round in a circle");
  EXPECT_EQ(kept, (Map{{"x", "1"}, {"y", "2"}, {"z", "3"}}));
  EXPECT_EQ(circle.calls.size(), 3u);

  FakeParameterStore missing;
  // A reply with neither output nor error must not pass for an empty page.
  missing.replies = {{std::nullopt, {}}};
  auto [none, eof] = readParameterStore(missing, "/a");
  EXPECT_EQ(eof.message(), "unexpected EOF");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace zt::config
