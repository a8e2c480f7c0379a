#include "sendstuff/send_vars.h"

#include <chrono>
#include <memory>
#include <optional>
#include <random>

#include "checkin/state.h"
#include "log/log.h"
#include "platform/runtime/lock.h"
#include "platform/text/text.h"

namespace zt::sendstuff {
namespace {

using apiclient::StringMap;

constexpr std::int64_t kSpreadRange = 600;    // b is drawn from 0 to 599
constexpr std::int64_t kRetryTicks = 300;     // a retry comes b + 300 ticks after an attempt
constexpr std::int64_t kSettleTicks = 5;      // a send is due on the fifth tick after a batch
constexpr int kMaxPostponing = 10;            // changing batches that may postpone one send
constexpr std::size_t kHammeredListMax = 50;  // the warning lists fewer variables than this

// The last value seen per variable name, shared by every run of the sender. Never destroyed:
// a sender may still run while the process exits.
struct LastValues {
  runtime::PlainMutex mu;
  StringMap values ZT_GUARDED_BY(mu);
};

LastValues& lastValues() {
  static LastValues* v = new LastValues;
  return *v;
}

struct Spread {
  runtime::PlainMutex mu;
  std::mt19937_64 gen ZT_GUARDED_BY(mu){
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
};

Spread& spread() {
  static Spread* s = new Spread;
  return *s;
}

// One run's collecting and sending; used by the sender's task only.
class varsSender {
 public:
  varsSender(apiclient::Client& client, std::uint64_t hostId, polytick::Subscriber& sub,
             checkin::State& state, bool onlyChanged)
      : client_(client), hostId_(hostId), sub_(sub), state_(state), onlyChanged_(onlyChanged) {}

  std::size_t pending() const { return pending_.size(); }

  // Takes a batch in: what it changes becomes pending, and the send is armed again.
  void take(const StringMap& batch) {
    if (!record(batch) || count_ >= kMaxPostponing) return;
    if (count_ == kMaxPostponing - 1 && !hammered_) {
      if (pending_.size() < kHammeredListMax) {
        log::Printf("SendVarsToAPI hammered by {}", text::FormatMap(pending_));
      } else {
        log::Printf("SendVarsToAPI hammered by {} vars", pending_.size());
      }
      hammered_ = true;
    }
    const std::int64_t period = drawSpread() + kRetryTicks;
    sub_.SetPeriod(period, period - kSettleTicks);
    count_++;
  }

  // Sends what is pending, at a delivered tick. True when nothing is pending any more: the
  // subscription is then paused until the next changing batch.
  bool send() {
    if (!pending_.empty()) {
      log::Printf("sending {} variables to API", pending_.size());
      apiclient::ApiResult r = client_.Hosts.ReportVariables(hostId_, pending_);
      if (r.err || (r.resp && r.resp->StatusCode != 200)) {
        state_.Error("");
        if (r.err) {
          log::Warnln("error sending variables:", r.err);
        } else {
          log::Warnln("error sending variables:", r.resp->StatusCode, r.resp->Status);
        }
        count_ = 0;  // the next changing batch brings the retry forward
        return false;
      }
    }
    sub_.SetPeriod(0, 0);
    state_.Ok();
    pending_.clear();
    count_ = 0;
    return true;
  }

 private:
  // Records the batch's values as the last seen and makes them pending, skipping unchanged ones
  // with onlyChanged_; true when anything became pending.
  bool record(const StringMap& batch) {
    bool changed = false;
    LastValues& last = lastValues();
    runtime::MutexLock lk(last.mu);
    for (const auto& [name, value] : batch) {
      if (onlyChanged_) {
        auto it = last.values.find(name);  // a name never seen counts as seen empty
        if (it == last.values.end() ? value.empty() : it->second == value) continue;
      }
      last.values.insert_or_assign(name, value);
      pending_.insert_or_assign(name, value);
      changed = true;
    }
    return changed;
  }

  apiclient::Client& client_;
  const std::uint64_t hostId_;
  polytick::Subscriber& sub_;
  checkin::State& state_;
  const bool onlyChanged_;
  StringMap pending_;      // what the next request carries
  int count_ = 0;          // changing batches since the last send attempt
  bool hammered_ = false;  // the hammered warning was given in this run
};

}  // namespace

void SeedSpread(std::uint64_t seed) {
  runtime::MutexLock lk(spread().mu);
  spread().gen.seed(seed);
}

std::int64_t drawSpread() {
  runtime::MutexLock lk(spread().mu);
  return std::uniform_int_distribution<std::int64_t>(0, kSpreadRange - 1)(spread().gen);
}

void SendVarsToAPI(runtime::Chan<StringMap>& vars, apiclient::Client& client, std::uint64_t hostId,
                   checkin::State& state, polytick::Subscriber& sub, bool onlyChanged) {
  runtime::Chan<runtime::Time>& ticks = sub.C();
  varsSender sender(client, hostId, sub, state, onlyChanged);
  bool varsOpen = true;
  for (;;) {
    std::optional<StringMap> batch;
    std::optional<runtime::Time> tick;
    if (!varsOpen) {
      tick = ticks.recv();
    } else if (runtime::Select(runtime::Recv(ticks, tick), runtime::Recv(vars, batch)) == 1) {
      if (batch) {
        sender.take(*batch);
      } else if (sender.pending() == 0) {
        return;
      } else {
        varsOpen = false;  // the next tick sends what is pending
      }
      continue;
    }
    if (!tick) {
      if (sender.pending() > 0)
        log::Warnln("exiting SendVarsToAPI with", sender.pending(), "unsent variables");
      return;
    }
    if (sender.send() && !varsOpen) return;
  }
}

}  // namespace zt::sendstuff
