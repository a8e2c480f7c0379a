#include "tags/syncer.h"

#include <map>
#include <optional>
#include <vector>

#include "checkin/launch.h"
#include "log/log.h"
#include "platform/runtime/lock.h"
#include "tags/tag_cleanup.h"

namespace zt::tags {
namespace {

using apiclient::Tag;

constexpr std::int64_t kSyncTicks = 60;  // once a minute on the one-second ticker

// "[{key value} {key value}]"
std::string tagsText(const std::vector<Tag>& tags) {
  std::string out = "[";
  for (const Tag& t : tags) {
    if (out.size() > 1) out += ' ';
    out += '{' + t.Key + ' ' + t.Value + '}';
  }
  return out + ']';
}

class tagSyncer final : public Syncer, public std::enable_shared_from_this<tagSyncer> {
 public:
  tagSyncer(std::uint64_t hostId, std::shared_ptr<apiclient::Client> client, SyncMode mode)
      : hostID(hostId), apiClient(std::move(client)), tagsSyncMode(mode) {}

  std::shared_ptr<SourceQueue> AddSource(const std::string& name) override {
    {
      runtime::MutexLock lk(mux);
      if (auto it = sources.find(name); it != sources.end()) {
        const bool open = it->second;
        lk.unlock();
        log::Fatalln("tag source", name, "already registered:", open);
      }
      sources[name] = true;
    }
    auto queue = std::make_shared<SourceQueue>(1);
    checkin::Launch("tags:" + name, {}, [self = shared_from_this(), name, queue](checkin::Task&) {
      self->source(name, *queue);
    });
    return queue;
  }

  // The sync task: merges and sends at every tick until the tick queue is closed.
  void sync(runtime::Chan<runtime::Time>& ticks) {
    std::vector<Tag> lastTried;
    while (ticks.recv()) {
      std::optional<std::vector<Tag>> merged = merge();
      if (!merged || *merged == lastTried) continue;  // both cleaned: sorted, one tag per key
      apiclient::ApiResult r = apiClient->Hosts.ModifyTags(
          hostID, *merged,
          tagsSyncMode == SyncMode::kMirror ? std::optional(std::vector<std::string>{"*"})
                                            : std::nullopt);
      if (r.err) {
        log::Warnln("can't update tags:", r.err);
      } else if (r.resp && r.resp->StatusCode != 200) {
        log::Warnln("can't update tags: HTTP", r.resp->StatusCode);
      } else {
        log::Println("updated tags to", tagsText(*merged));
      }
      lastTried = std::move(*merged);  // whatever the outcome
    }
  }

 private:
  // A source task: stores the cleaned tags of every payload until the queue is closed.
  void source(const std::string& name, SourceQueue& queue) {
    while (std::optional<apiclient::TagsPayload> payload = queue.recv()) {
      std::vector<Tag> cleaned =
          cleanupTagNameValue(payload->Additions.value_or(std::vector<Tag>{}));
      runtime::MutexLock lk(mux);
      tags.insert_or_assign(name, std::move(cleaned));
    }
    runtime::MutexLock lk(mux);
    if (auto it = tags.find(name); it != tags.end() && !it->second.empty()) {
      sources[name] = false;  // its tags stay in the merge
    } else {
      tags.erase(name);
      sources.erase(name);
    }
  }

  // The cleaned union of every source's tags; none while no source has delivered a set, and in
  // mirror mode while any registered source has not.
  std::optional<std::vector<Tag>> merge() {
    std::vector<Tag> all;
    {
      runtime::MutexLock lk(mux);
      if (tags.empty()) return std::nullopt;
      if (tagsSyncMode == SyncMode::kMirror && tags.size() != sources.size()) return std::nullopt;
      for (const auto& [name, list] : tags) all.insert(all.end(), list.begin(), list.end());
    }
    return cleanupTagNameValue(all);  // a key of several sources keeps the greatest value
  }

  runtime::PlainMutex mux;
  std::map<std::string, bool> sources ZT_GUARDED_BY(mux);           // false: closed, tags kept
  std::map<std::string, std::vector<Tag>> tags ZT_GUARDED_BY(mux);  // latest cleaned set by source
  const std::uint64_t hostID;
  const std::shared_ptr<apiclient::Client> apiClient;
  const SyncMode tagsSyncMode;
};

}  // namespace

std::shared_ptr<Syncer> NewSyncer(std::uint64_t hostId, polytick::Ticker& ticker,
                                  std::shared_ptr<apiclient::Client> client, SyncMode mode) {
  auto syncer = std::make_shared<tagSyncer>(hostId, std::move(client), mode);
  checkin::Launch("TagSyncer", {.ticker = &ticker, .period = kSyncTicks},
                  [syncer](checkin::Task& t) { syncer->sync(t.ticks->C()); });
  return syncer;
}

}  // namespace zt::tags
