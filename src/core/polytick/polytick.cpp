/*
 * Hands the ticks of one source to named subscribers, each with a queue for a single tick. The
 * task started by New goes through run, loop and deliver; deliver does not wait, so a tick still
 * unread is replaced and counted as dropped. Stop ends the loop, which then closes the subscriber
 * queues, and finishCh closes once the last entry has been unsubscribed too. The ticker's mux also
 * guards the subscribers' state, and a subscriber holds its ticker by plain pointer, so its
 * methods need the ticker alive.
 */
#include "core/polytick/polytick.h"

#include <optional>

#include "core/polytick/movingavg.h"
#include "platform/error/error.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/task.h"
#include "platform/text/text.h"

namespace zt::polytick {
namespace {

class ticker;

class subscriber final : public Subscriber {
 public:
  subscriber(ticker* owner, std::string name, std::int64_t dropped)
      : owner(owner), name(std::move(name)), dropped(dropped) {}

  runtime::Chan<Time>& C() override;
  std::string Name() const override { return name; }
  void Nuke() override;
  void NukeOnDroppedRate(std::int64_t percent) override;
  bool NukedByDroppedRate() override;
  void SetPeriod(std::int64_t period, std::int64_t elapsed) override;
  void Unsubscribe() override;

  // All below guarded by the owner's mux, unannotated: clang cannot tell that the ticker whose mux
  // is held is this subscriber's owner.
  void closeLocked() {
    if (chClosed) return;
    chClosed = true;
    ch.close();
  }

  runtime::Chan<Time> ch{1};
  ticker* const owner;
  const std::string name;
  bool started = false;
  bool chClosed = false;
  bool unsubscribed = false;
  bool nukedByLostTicks = false;
  bool lastTickLost = false;
  std::int64_t dropped;
  std::int64_t period = 1;
  std::int64_t ticksToSkip = 0;
  std::int64_t minSuccessPct = 0;
  // Present whenever minSuccessPct is above 0, as NukeOnDroppedRate sets both under one lock;
  // deliver relies on that.
  std::optional<movingAverage> successPct;
};

class ticker final : public Ticker {
 public:
  std::int64_t Dropped() override {
    runtime::MutexLock lk(mux);
    return dropped;
  }

  std::map<std::string, std::int64_t> DroppedDetails() override {
    runtime::MutexLock lk(mux);
    std::map<std::string, std::int64_t> out;
    for (auto& [name, s] : subscribers) out[name] = s->dropped;
    out["ticker"] = dropped;
    return out;
  }

  std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) override {
    return subscribe(name, true);
  }
  std::shared_ptr<Subscriber> Subscribe(const std::string& name) override {
    return subscribe(name, false);
  }

  runtime::Chan<Unit>& FinishCh() override { return finishCh; }
  runtime::Chan<Unit>& StopCh() override { return stopCh; }

  bool IsSubscribed(const std::string& name) override {
    runtime::MutexLock lk(mux);
    return subscribers.count(name) > 0;
  }

  // Closing stopCh wakes the loop, whose task then closes the subscriber queues, so they may still
  // be open when this returns. Further calls do nothing.
  void Stop() override {
    runtime::MutexLock lk(mux);
    if (stopChClosed) return;
    stopChClosed = true;
    stopCh.close();
    if (timer) {
      timer->Stop();
      timer.reset();
    }
    finishIfDoneLocked();
  }

  bool Stopped() override {
    runtime::MutexLock lk(mux);
    return stopChClosed;
  }

  std::string String() override {
    runtime::MutexLock lk(mux);
    std::string subs;
    for (auto& [name, s] : subscribers) {  // the map keeps names in ascending byte order
      if (!subs.empty()) subs += ',';
      subs += name + "(chClosed:" + text::FormatBool(s->chClosed) + ")";
    }
    return "polytick.ticker{subscribers:{" + subs +
           "}, stopChClosed:" + text::FormatBool(stopChClosed) +
           ", finishChClosed:" + text::FormatBool(finishChClosed) +
           ", dropped:" + std::to_string(dropped) + "}";
  }

  // The ticker's own task: the tick loop on a platform timer whose first tick is the aligned one.
  void run(runtime::Duration interval, runtime::Duration offset) {
    runtime::Duration first = interval;
    if (offset.count() >= 0) {
      const auto now = std::chrono::duration_cast<runtime::Duration>(
          std::chrono::system_clock::now().time_since_epoch());
      first = AlignmentDelay(now, interval, offset);
    }
    auto t = std::make_shared<runtime::Ticker>(interval, first);
    {
      runtime::MutexLock lk(mux);
      // Stop may have run before this task got here, when there was no timer for it to stop. The
      // loop is then not entered, so the queues are closed here.
      if (stopChClosed) {
        t->Stop();
        closeAllLocked();
        return;
      }
      timer = t;
    }
    loop(t->C());
  }

  // Delivers the ticks of `source` until Stop, then closes every subscriber queue.
  void loop(runtime::Chan<Time>& source) {
    std::optional<Unit> stop;
    std::optional<Time> tick;
    while (runtime::Select(runtime::Recv(stopCh, stop), runtime::Recv(source, tick)) == 1 && tick) {
      deliver(*tick);
    }
    runtime::MutexLock lk(mux);
    closeAllLocked();
  }

  // Closes finishCh once the ticker is stopped and nobody is subscribed.
  void finishIfDoneLocked() ZT_REQUIRES(mux) {
    if (stopChClosed && !finishChClosed && subscribers.empty()) {
      finishChClosed = true;
      finishCh.close();
    }
  }

  runtime::PlainMutex mux;
  std::map<std::string, std::shared_ptr<subscriber>> subscribers ZT_GUARDED_BY(mux);

 private:
  std::shared_ptr<Subscriber> subscribe(const std::string& name, bool dry) {
    runtime::MutexLock lk(mux);
    // A second subscription under a name takes over the drop count: after 5 lost ticks the new one
    // starts at 5. A dry one is closed from the start but still has an entry, so finishCh waits
    // for its Unsubscribe too.
    std::int64_t carried = 0;
    if (auto it = subscribers.find(name); it != subscribers.end()) {
      subscriber& old = *it->second;
      carried = old.dropped;
      old.closeLocked();
      // Replaced, closed or not: the old holder's Unsubscribe must not touch the new entry.
      old.unsubscribed = true;
    }
    auto s = std::make_shared<subscriber>(this, name, carried);
    if (stopChClosed || dry) s->closeLocked();
    subscribers[name] = s;
    return s;
  }

  void closeAllLocked() ZT_REQUIRES(mux) {
    for (auto& [name, s] : subscribers) s->closeLocked();
  }

  // Hands tick time t to every started subscriber whose turn it is. Never waits on a subscriber.
  void deliver(Time t) {
    runtime::MutexLock lk(mux);
    for (auto& [name, sp] : subscribers) {
      subscriber& s = *sp;
      if (!s.started || s.chClosed) continue;
      if (s.ticksToSkip != 0) {
        s.ticksToSkip--;
        continue;
      }
      s.ticksToSkip = s.period - 1;
      // Taking the old tick out both shows that it was unread and makes room for t. An empty queue
      // counts as read in time, also before the first tick.
      if (s.ch.try_recv().value) {  // the previous tick was never read
        s.dropped++;
        dropped++;
        if (s.minSuccessPct > 0 && !s.lastTickLost) {
          s.lastTickLost = true;
          // Read before addSample: with 31 outcomes stored, this one fills all 32 bits, so no
          // unused bit counts as a loss. At a minimum of 60, 19 good outcomes give 19 * 100 / 32 =
          // 59 and close the queue, while 20 give 62 and do not.
          const bool historyFull = s.successPct->samples == 31;
          s.successPct->addSample(false);
          if (historyFull && s.successPct->percentSuccess() < s.minSuccessPct) {
            s.nukedByLostTicks = true;
            s.closeLocked();
            continue;
          }
        }
      } else if (s.minSuccessPct > 0) {
        s.lastTickLost = false;
        s.successPct->addSample(true);
      }
      s.ch.try_send(t);
    }
  }

  std::shared_ptr<runtime::Ticker> timer ZT_GUARDED_BY(mux);  // the platform timer
  runtime::Chan<Unit> stopCh{0};
  runtime::Chan<Unit> finishCh{0};
  bool stopChClosed ZT_GUARDED_BY(mux) = false;
  bool finishChClosed ZT_GUARDED_BY(mux) = false;
  std::int64_t dropped ZT_GUARDED_BY(mux) = 0;
};

runtime::Chan<Time>& subscriber::C() {
  runtime::MutexLock lk(owner->mux);
  started = true;
  return ch;
}

void subscriber::Nuke() {
  runtime::MutexLock lk(owner->mux);
  closeLocked();
}

// A percent of 0 or less turns the rule off. Calling again changes the limit and keeps the
// history.
void subscriber::NukeOnDroppedRate(std::int64_t percent) {
  runtime::MutexLock lk(owner->mux);
  minSuccessPct = percent;
  if (!successPct) successPct.emplace();
}

bool subscriber::NukedByDroppedRate() {
  runtime::MutexLock lk(owner->mux);
  return nukedByLostTicks;
}

void subscriber::SetPeriod(std::int64_t newPeriod, std::int64_t elapsed) {
  runtime::MutexLock lk(owner->mux);
  bool changed = true;
  if (newPeriod <= 0) {
    period = 0;
    ticksToSkip = -1;  // never exactly 0 again until the next positive period
  } else {
    changed = newPeriod != period;
    period = newPeriod;
    // With period 10 and elapsed 3, 10 - 3 - 1 = 6 ticks pass and the seventh is delivered. An
    // elapsed outside 0 to period - 1 makes the very next tick due.
    ticksToSkip = 0 <= elapsed && elapsed < period ? period - elapsed - 1 : 0;
  }
  // A tick of the old rhythm still unread is taken back (not counted as dropped).
  if (changed && started && !chClosed && ch.try_recv().value && ticksToSkip > 0) ticksToSkip--;
}

void subscriber::Unsubscribe() {
  runtime::MutexLock lk(owner->mux);
  if (!unsubscribed) {
    unsubscribed = true;
    // The caller must hold its own shared_ptr, since this drops the map's and members are still
    // used below.
    owner->subscribers.erase(name);
  }
  closeLocked();
  owner->finishIfDoneLocked();
}

}  // namespace

std::shared_ptr<Ticker> New(runtime::Duration interval, runtime::Duration offset) {
  if (interval.count() <= 0) Panic("polytick: non-positive interval");
  auto t = std::make_shared<ticker>();
  // The task keeps the ticker alive until its loop ends, so letting go of the handle does not stop
  // the ticks; Stop does.
  runtime::Go("polytick", [t, interval, offset] { t->run(interval, offset); });
  return t;
}

runtime::Duration AlignmentDelay(runtime::Duration now, runtime::Duration interval,
                                 runtime::Duration offset) {
  // With an interval of 60 s and an offset of 10 s, 4 s past the minute gives 6 s, 25 s gives 60 +
  // 10 - 25 = 45 s, and 10 s gives 0. The interval must not be zero; an offset from 0 up to below
  // the interval keeps the result below one interval.
  const runtime::Duration a = now % interval;
  if (a < offset) return offset - a;
  if (a > offset) return interval + offset - a;
  return runtime::Duration(0);
}

namespace detail {

std::shared_ptr<Ticker> NewDriven(std::shared_ptr<runtime::Chan<Time>> source) {
  auto t = std::make_shared<ticker>();
  runtime::Go("polytick", [t, source] { t->loop(*source); });
  return t;
}

}  // namespace detail
}  // namespace zt::polytick
