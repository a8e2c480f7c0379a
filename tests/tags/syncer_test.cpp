#include "tags/syncer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "platform/runtime/task.h"
#include "testing/driventick/driven_ticker.h"
#include "testing/logcapture/log_capture.h"
#include "testing/poll/eventually.h"
#include "testing/service/server.h"

namespace zt::tags {
namespace {

using namespace std::chrono_literals;
using apiclient::Tag;
using apiclient::TagsPayload;
using service::Reply;
using testing::Eventually;

const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";

bool live(const std::string& task) {
  auto tasks = runtime::LiveTasks();
  return std::any_of(tasks.begin(), tasks.end(), [&](auto& t) { return t.name == task; });
}

// A syncer for host 42 against the service stand-in, with a ticker driven by the test.
class TagsRun {
 public:
  explicit TagsRun(SyncMode mode) {
    EXPECT_FALSE(server.Start());
    apiclient::BaseURI = server.Url() + "/api";
    syncer = NewSyncer(42, *ticker.t, apiclient::NewClient("tok", 5s), mode);
  }
  // Closes the sources still open and stops the ticker, and waits until the syncer's tasks have
  // ended: the ticker must outlive its subscriber.
  ~TagsRun() {
    for (auto& [name, q] : sources_)
      if (q) q->close();
    ticker.t->Stop();
    EXPECT_TRUE(Eventually([&] {
      if (live("TagSyncer")) return false;
      for (auto& [name, q] : sources_)
        if (live("tags:" + name)) return false;
      return true;
    }));
  }

  void add(const std::string& name) { sources_[name] = syncer->AddSource(name); }

  // Delivers a tag set and waits until the source's task has stored it: the queue has room for
  // one payload, so the third hand-in waits until the task has taken the second, which it does
  // only after storing the first. All three are the same set.
  void deliver(const std::string& name, std::optional<std::vector<Tag>> additions) {
    for (int i = 0; i < 3; i++)
      sources_.at(name)->send(TagsPayload{.Additions = additions, .Removals = {{"ignored"}}});
  }

  // Closes the source's queue and waits until its task has dealt with that.
  void close(const std::string& name) {
    sources_.at(name)->close();
    sources_.at(name).reset();
    EXPECT_TRUE(Eventually([&] { return !live("tags:" + name); }));
  }

  // The bodies of the first n tag updates, once the service has got them.
  std::vector<nlohmann::json> updates(std::size_t n) {
    EXPECT_TRUE(Eventually([&] { return server.Requests().size() >= n; })) << n;
    std::vector<nlohmann::json> out;
    for (auto& r : server.Requests()) {
      EXPECT_EQ(r.method + " " + r.path, "PUT /api/v2/hosts/42/tags");
      out.push_back(nlohmann::json::parse(r.body));
    }
    return out;
  }

  service::Server server;
  testing::DrivenTicker ticker;
  std::shared_ptr<Syncer> syncer;

 private:
  std::map<std::string, std::shared_ptr<SourceQueue>> sources_;
};

TEST(TagSyncerTest, MergeSendsOnceAMinuteOnlyWhatChanged) {
  testing::LogCapture log;
  TagsRun run(SyncMode::kMerge);
  run.add("merge.cloud");
  run.deliver("merge.cloud", {{{"Name/Env", "prod db"}}});
  run.ticker.tick(59);
  EXPECT_EQ(run.server.Requests().size(), 0u);
  run.ticker.tick();  // the 60th
  ASSERT_EQ(run.updates(1).size(), 1u);
  EXPECT_EQ(run.server.Requests()[0].body,
            R"({"additions":[{"key":"Name_Env","value":"prod_db"}],"removals":null})");

  const struct {
    std::vector<Tag> set;
    std::size_t updates;  // in all, once the next minute has passed
  } steps[] = {
      {{{"Name/Env", "prod db"}}, 1},               // the same set: nothing sent
      {{{"Name/Env", "prod"}}, 2},                  // a changed value
      {{{"Name/Env", "prod"}, {"team", "db"}}, 3},  // an added tag
      {{{"team", "db"}}, 4},                        // a removed tag
      {{{"team", "db"}, {"", "dropped"}}, 4},       // the same once cleaned
  };
  for (auto& s : steps) {
    run.deliver("merge.cloud", s.set);
    run.ticker.tick(60);
    // An update where none is due shows at the latest in the contents checked below.
    EXPECT_EQ(run.updates(s.updates).size(), s.updates);
  }
  run.deliver("merge.cloud", {{{"last", "1"}}});
  run.ticker.tick(60);
  auto all = run.updates(5);
  ASSERT_EQ(all.size(), 5u) << "one update per change";
  EXPECT_EQ(all[1]["additions"], nlohmann::json::parse(R"([{"key":"Name_Env","value":"prod"}])"));
  EXPECT_EQ(all[3]["additions"], nlohmann::json::parse(R"([{"key":"team","value":"db"}])"));
  EXPECT_EQ(all[4]["additions"], nlohmann::json::parse(R"([{"key":"last","value":"1"}])"));
  for (auto& u : all) EXPECT_TRUE(u["removals"].is_null());
  auto lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[INFO] " + kPid + "updated tags to [{Name_Env prod_db}]");
  EXPECT_EQ(lines[2], "[INFO] " + kPid + "updated tags to [{Name_Env prod} {team db}]");
}

TEST(TagSyncerTest, MirrorWaitsForEverySourceAndReplacesAllTags) {
  TagsRun run(SyncMode::kMirror);
  run.add("mirror.a");
  run.add("mirror.b");
  run.deliver("mirror.a", {{{"env", "a"}, {"x", "1"}}});
  run.ticker.tick(60);  // mirror.b has not delivered yet: nothing is sent
  run.deliver("mirror.b", {{{"env", "b"}}});
  run.ticker.tick(60);
  auto all = run.updates(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(
      run.server.Requests()[0].body,
      R"({"additions":[{"key":"env","value":"b"},{"key":"x","value":"1"}],"removals":["*"]})");
}

TEST(TagSyncerTest, AClosedSourceKeepsItsTagsOnlyIfItLeftSome) {
  // Mirror mode sends only once every registered source has a stored set, so the update shows
  // which sources were forgotten.
  TagsRun run(SyncMode::kMirror);
  for (auto name : {"closed.keep", "closed.never", "closed.empty", "closed.open"}) run.add(name);
  run.deliver("closed.keep", {{{"a", "1"}}});
  run.deliver("closed.empty", std::nullopt);
  run.deliver("closed.open", {{{"b", "2"}}});
  for (auto name : {"closed.keep", "closed.never", "closed.empty"}) run.close(name);
  run.ticker.tick(60);
  auto all = run.updates(1);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["additions"],
            nlohmann::json::parse(R"([{"key":"a","value":"1"},{"key":"b","value":"2"}])"));
}

TEST(TagSyncerTest, AFailedUpdateIsNotRetriedWhileTheSetStaysTheSame) {
  const struct {
    Reply reply;
    std::string warning;  // how the line begins
  } rows[] = {
      {Reply{.status = 500, .body = "{}"}, "can't update tags: HTTP Status Code: 500"},
      {Reply{.status = 202, .reason = "Accepted"}, "can't update tags: HTTP 202"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.warning);
    testing::LogCapture log;
    TagsRun run(SyncMode::kMerge);
    run.server.Respond(r.reply);
    run.add("failed.cloud");
    run.deliver("failed.cloud", {{{"k", "1"}}});
    run.ticker.tick(60);
    EXPECT_EQ(run.updates(1).size(), 1u);
    run.ticker.tick(120);  // unchanged: not sent again
    run.deliver("failed.cloud", {{{"k", "2"}}});
    run.ticker.tick(60);
    EXPECT_EQ(run.updates(2).size(), 2u);
    auto lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[WARN] " + kPid + r.warning, 0), 0u) << lines[0];
  }
}

TEST(TagSyncerDeathTest, ASourceNameRegisteredTwiceEndsTheAgent) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto twice = [](bool closeFirst) {
    TagsRun run(SyncMode::kMerge);
    run.add("CloudTags");
    if (closeFirst) {
      run.deliver("CloudTags", {{{"k", "v"}}});
      run.close("CloudTags");  // closed with tags: still registered, as false
    }
    run.syncer->AddSource("CloudTags");
  };
  EXPECT_EXIT(twice(false), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pid\\[[0-9]+\\] tag source CloudTags already registered: true\n$");
  EXPECT_EXIT(twice(true), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pid\\[[0-9]+\\] tag source CloudTags already registered: false\n$");
}

}  // namespace
}  // namespace zt::tags
