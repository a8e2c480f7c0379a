#include "platform/runtime/timer.h"

#include <map>
#include <optional>
#include <utility>

#include "platform/error/error.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/scheduler.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {
namespace detail {

using Steady = std::chrono::steady_clock;

struct TimerState;
// The timers that will fall due, earliest first.
using Schedule = std::multimap<Steady::time_point, std::shared_ptr<TimerState>>;

// One scheduled timer: it delivers on its channel (Timer, Ticker) or runs its function (AfterFunc).
// The Service's mu_ guards fn and entry, not annotated: a TimerState has no name for that lock
// that clang's analysis could match with the one the Service takes.
struct TimerState {
  std::optional<Chan<Time>> ch;  // set for Timer and Ticker
  std::function<void()> fn;      // for AfterFunc, dropped once done
  Duration period{0};            // 0 for a one-shot timer
  // Its place in the schedule while it is active (waits to fall due).
  std::optional<Schedule::iterator> entry;
};

namespace {

// `from` plus `d`, saturated at the clock's end: a time beyond it never falls due.
Steady::time_point after(Steady::time_point from, Duration d) {
  return d > Steady::time_point::max() - from ? Steady::time_point::max() : from + d;
}

// The process-wide schedule, run by the scheduler's thread. A stopped timer leaves the schedule at
// once, so that the scheduler never wakes for it (requests stop their time limits long before they
// fall due).
class Service {
 public:
  static Service& Get() {
    static Service* s = new Service;  // never destroyed: timers may run until the process ends
    return *s;
  }

  void Add(std::shared_ptr<TimerState> s, Duration first) {
    const Steady::time_point when = after(Steady::now(), first);
    bool earliest;
    {
      MutexLock lk(mu_);
      earliest = due_.empty() || when < due_.begin()->first;
      TimerState& state = *s;
      state.entry = due_.emplace(when, std::move(s));
    }
    // The scheduler sleeps until the earliest time it knows: only a new earliest one wakes it.
    if (earliest) Nudge();
  }

  // True when the state was still active.
  bool Deactivate(TimerState& s) {
    // Released after the lock: the function's captures and the schedule's hold on the state.
    std::function<void()> dropped;
    std::shared_ptr<TimerState> unscheduled;
    MutexLock lk(mu_);
    dropped = std::exchange(s.fn, nullptr);
    if (!s.entry) return false;
    unscheduled = std::move((*s.entry)->second);
    due_.erase(*std::exchange(s.entry, std::nullopt));
    return true;
  }

  // Fires what is due; the next deadline.
  Steady::time_point RunDue() {
    MutexLock lk(mu_);
    for (;;) {
      if (due_.empty()) return Steady::time_point::max();
      const Steady::time_point when = due_.begin()->first;
      if (Steady::now() < when) return when;
      std::shared_ptr<TimerState> state = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      state->entry.reset();
      if (!state->ch) {
        // An AfterFunc runs without the lock, since its function may start or stop timers.
        std::function<void()> fn = std::exchange(state->fn, nullptr);
        lk.unlock();
        fn();
        fn = nullptr;
        state = nullptr;
        lk.lock();
        continue;
      }
      // Sent under mu_, so that a Stop that returns has seen the outcome; never blocks.
      state->ch->try_send(std::chrono::system_clock::now());
      if (state->period.count() == 0) continue;
      Steady::time_point next = when;
      const Steady::time_point now = Steady::now();
      do next = after(next, state->period);
      while (next <= now);
      TimerState& ts = *state;
      ts.entry = due_.emplace(next, std::move(state));
    }
  }

 private:
  Service() = default;

  SampledMutex mu_;
  Schedule due_ ZT_GUARDED_BY(mu_);
};

}  // namespace

Steady::time_point RunDueTimers() { return Service::Get().RunDue(); }

}  // namespace detail

void Sleep(Duration d) {
  Sleeping sleeping;
  Timer t(d);
  t.C().recv();
}

Timer::Timer(Duration delay) : s_(std::make_shared<detail::TimerState>()) {
  s_->ch.emplace(1);
  detail::Service::Get().Add(s_, delay);
}
Timer::~Timer() { Stop(); }
Chan<Time>& Timer::C() { return *s_->ch; }
bool Timer::Stop() { return detail::Service::Get().Deactivate(*s_); }

Ticker::Ticker(Duration period, Duration first) : s_(std::make_shared<detail::TimerState>()) {
  if (period.count() <= 0) Panic("non-positive interval for Ticker");
  s_->ch.emplace(1);
  s_->period = period;
  detail::Service::Get().Add(s_, first);
}
Ticker::~Ticker() { Stop(); }
Chan<Time>& Ticker::C() { return *s_->ch; }
void Ticker::Stop() { detail::Service::Get().Deactivate(*s_); }

AfterFunc::AfterFunc(Duration delay, std::function<void()> fn)
    : s_(std::make_shared<detail::TimerState>()) {
  s_->fn = std::move(fn);
  detail::Service::Get().Add(s_, delay);
}

bool AfterFunc::Stop() {
  if (!s_) return false;
  return detail::Service::Get().Deactivate(*std::exchange(s_, nullptr));
}

}  // namespace zt::runtime
