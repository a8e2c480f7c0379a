// The tag syncer: keeps the tags of the monitored host on the service in line with the latest tag
// sets of the agent's named sources (the cluster's cloud tags, in this agent).
//
// Each source delivers whole tag sets on a queue of its own; the syncer keeps the latest cleaned
// set of each, merges them once a minute, and sends the merged set with ModifyTags whenever it
// differs from the set tried last. A failed update is not retried until the merged set changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "apiclient/client.h"
#include "apiclient/records.h"
#include "core/polytick/polytick.h"
#include "platform/runtime/chan.h"

namespace zt::tags {

enum class SyncMode {
  kMerge,   // the merged set is sent as additions, without a removal list
  kMirror,  // the merged set replaces every tag (removal "*"), once every source has delivered
};

// Where a source delivers its tag sets (their additions; removals are ignored).
using SourceQueue = runtime::Chan<apiclient::TagsPayload>;

// Thread-safe: sources may be added at any time from any task.
class Syncer {
 public:
  virtual ~Syncer() = default;
  // Registers a source and returns its queue (room for one payload), shared with the syncer's
  // task for that source. The source's owner closes it: a source that leaves tags behind keeps
  // contributing them, one that leaves none is forgotten. A name registered a second time ends
  // the agent with "tag source <name> already registered: <true|false>" (exit status 1).
  virtual std::shared_ptr<SourceQueue> AddSource(const std::string& name) = 0;
};

// Makes the syncer and launches its sync task "TagSyncer", subscribed to `ticker` under that name
// for the 60th tick from now and then every 60th (once a minute on the shared ticker); the task
// runs until the subscription's queue is closed. The syncer lives as long as its tasks.
std::shared_ptr<Syncer> NewSyncer(std::uint64_t hostId, polytick::Ticker& ticker,
                                  std::shared_ptr<apiclient::Client> client, SyncMode mode);

}  // namespace zt::tags
