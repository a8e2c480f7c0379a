// The agent's two self-metric producers. Each runs in a task of its own and puts one telemetry
// Sample per tick into the samples queue, waiting for room when it is full.
//
// GetApiTraffic, once per shared-ticker tick (type 'd' unless noted):
//   agents.<agent>.api.total.req_count      cumulative API requests of the process
//   agents.<agent>.api.total.bytes_sent     cumulative API request bytes
//   agents.<agent>.api.<key>.bytes_sent     cumulative request bytes of one statistics key
//   agents.all.api.total.bytes_sent   'c'   growth since the last sample that carried it
//   agents.all.api.total.req_count    'c'   likewise; both left out when nothing grew
// GetMissedMultiticks, once a second by a timer of its own:
//   agents.<agent>.dropped_ticks            'c' the watched tickers' dropped ticks in total
//   agents.<agent>.<subscriber>.dropped_ticks  'g' in the seconds a ticker's total changed
// Name components (agent, key, subscriber) are scrubbed for metric names.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/client.h"
#include "checkin/state.h"
#include "core/polytick/polytick.h"
#include "core/telemetry/telemetry.h"
#include "platform/runtime/chan.h"

namespace zt::sys {

using Samples = runtime::Chan<telemetry::Sample>;

// Runs until the tick queue is closed; reports Ok on the state after each sample.
void GetApiTraffic(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                   runtime::Chan<runtime::Time>& ticks, checkin::State& state);

// Runs until every watched ticker has been seen stopped (about a second after the last Stop).
void GetMissedMultiticks(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                         const std::vector<std::shared_ptr<polytick::Ticker>>& tickers);

namespace detail {

// GetApiTraffic with the counters' source.
void GetApiTraffic(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                   runtime::Chan<runtime::Time>& ticks, checkin::State& state,
                   const std::function<apiclient::Stats()>& stats);

// GetMissedMultiticks with the timer's period.
void GetMissedMultiticks(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                         const std::vector<std::shared_ptr<polytick::Ticker>>& tickers,
                         runtime::Duration every);

}  // namespace detail
}  // namespace zt::sys
