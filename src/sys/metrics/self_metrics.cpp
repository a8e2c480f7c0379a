/*
 * Two reporting loops that build one sample per tick and send it to the samples queue. The first
 * turns the API client's running totals into points and checks in after each send; it ends when
 * its tick queue closes. The second polls the tickers for dropped ticks on a timer of its own and
 * ends once it has seen every ticker stopped. The public functions only supply the real statistics
 * source and the one-second period to the detail versions.
 */
#include "sys/metrics/self_metrics.h"

#include <chrono>
#include <map>

#include "platform/runtime/timer.h"

namespace zt::sys {
namespace {

using telemetry::Sample;
using telemetry::ScrubMetricNameComponent;

ts::Ts unixSeconds(runtime::Time t) {
  // The cast cuts toward zero, so 12.9 s becomes 12.
  return static_cast<ts::Ts>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
}

}  // namespace

void detail::GetApiTraffic(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                           runtime::Chan<runtime::Time>& ticks, checkin::State& state,
                           const std::function<apiclient::Stats()>& stats) {
  const std::string prefix = "agents." + ScrubMetricNameComponent(agentName) + ".api.";
  const std::string reqCount = prefix + "total.req_count";
  const std::string bytesSent = prefix + "total.bytes_sent";
  std::uint64_t lastBytes = 0;
  std::uint64_t lastRequests = 0;
  while (std::optional<runtime::Time> t = ticks.recv()) {
    const apiclient::Stats st = stats();
    Sample s{.Host = hostId, .Timestamp = unixSeconds(*t), .Points = {}};
    s.Put(reqCount, static_cast<double>(st.requests), 'd');
    s.Put(bytesSent, static_cast<double>(st.bytes), 'd');
    // The names common to all agents carry growth, not totals: readings of 100, 250 and 250 bytes
    // put 100, then 150, then no point. The comparison also keeps the unsigned subtraction from
    // wrapping if a reading is ever lower.
    if (st.bytes > lastBytes) {
      s.Put("agents.all.api.total.bytes_sent", static_cast<double>(st.bytes - lastBytes), 'c');
      lastBytes = st.bytes;
    }
    if (st.requests > lastRequests) {
      s.Put("agents.all.api.total.req_count", static_cast<double>(st.requests - lastRequests), 'c');
      lastRequests = st.requests;
    }
    for (const auto& [key, bytes] : st.perKey) {
      s.Put(prefix + ScrubMetricNameComponent(key) + ".bytes_sent", static_cast<double>(bytes),
            'd');
    }
    samples.send(std::move(s));
    // Reported only after send has returned, so a tick whose sample is still waiting to go out
    // does not count as done.
    state.Ok();
  }
}

void GetApiTraffic(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                   runtime::Chan<runtime::Time>& ticks, checkin::State& state) {
  detail::GetApiTraffic(samples, hostId, agentName, ticks, state,
                        [] { return apiclient::GetStats(); });
}

void detail::GetMissedMultiticks(Samples& samples, std::uint64_t hostId,
                                 const std::string& agentName,
                                 const std::vector<std::shared_ptr<polytick::Ticker>>& tickers,
                                 runtime::Duration every) {
  const std::string prefix = "agents." + ScrubMetricNameComponent(agentName) + ".";
  const std::string total = prefix + "dropped_ticks";
  std::map<std::size_t, std::int64_t> lastSeen;  // by position in the list; absent: 0
  std::map<std::size_t, bool> seenStopped;
  std::size_t running = tickers.size();
  // With no tickers the count below would never reach zero and the loop would not end.
  if (running == 0) return;

  // Ticks at whole multiples of `every` on the wall clock, as the shared ticker does, so that the
  // timer task wakes once for both.
  const auto now = std::chrono::duration_cast<runtime::Duration>(
      std::chrono::system_clock::now().time_since_epoch());
  runtime::Ticker timer(every, polytick::AlignmentDelay(now, every, every));
  while (std::optional<runtime::Time> t = timer.C().recv()) {
    Sample s{.Host = hostId, .Timestamp = unixSeconds(*t), .Points = {}};
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < tickers.size(); ++i) {
      polytick::Ticker& ticker = *tickers[i];
      const std::int64_t d = ticker.Dropped();
      // A ticker is checked for stopping once; afterwards its details are skipped, but its drops
      // still go into the sum. On the tick that first finds it stopped, a last change is still
      // reported if other tickers run.
      if (!seenStopped[i]) {
        if (ticker.Stopped()) {
          seenStopped[i] = true;
          // The last ticker's stop ends the task at once, and the sample begun for this tick is
          // not sent.
          if (--running == 0) return;
        }
        // Details go out only when the ticker's count moved: readings of 0, 3 and 3 give them on
        // the second tick alone. All its nonzero entries are then put, whichever of them changed.
        if (d != lastSeen[i]) {
          lastSeen[i] = d;
          for (const auto& [name, count] : ticker.DroppedDetails()) {
            if (count == 0 || name == "ticker") continue;
            const std::string scrubbed = ScrubMetricNameComponent(name);
            // An empty component would leave two dots in a row in the metric name.
            if (scrubbed.empty()) continue;
            s.Put(prefix + scrubbed + ".dropped_ticks", static_cast<double>(count), 'g');
          }
        }
      }
      sum += d;
    }
    s.Put(total, static_cast<double>(sum), 'c');
    samples.send(std::move(s));
  }
}

void GetMissedMultiticks(Samples& samples, std::uint64_t hostId, const std::string& agentName,
                         const std::vector<std::shared_ptr<polytick::Ticker>>& tickers) {
  detail::GetMissedMultiticks(samples, hostId, agentName, tickers, std::chrono::seconds(1));
}

}  // namespace zt::sys
