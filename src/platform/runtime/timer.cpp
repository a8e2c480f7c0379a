#include "platform/runtime/timer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/runtime/task.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {
namespace detail {

using Steady = std::chrono::steady_clock;

// One scheduled timer: it delivers on its channel (Timer, Ticker) or runs its function (AfterFunc).
struct TimerState {
  std::optional<Chan<Time>> ch;  // set for Timer and Ticker
  std::function<void()> fn;      // for AfterFunc; guarded by the service's mu, dropped once done
  Duration period{0};            // 0 for a one-shot timer
  bool active = true;            // guarded by the service's mu
};

namespace {

// `from` plus `d`, saturated at the clock's end: a time beyond it never falls due.
Steady::time_point after(Steady::time_point from, Duration d) {
  return d > Steady::time_point::max() - from ? Steady::time_point::max() : from + d;
}

struct Due {
  Steady::time_point when;
  std::shared_ptr<TimerState> state;
  bool operator>(const Due& o) const { return when > o.when; }
};

// The process-wide timer task and its schedule.
class Service {
 public:
  static Service& Get() {
    static Service* s = new Service;  // never destroyed: the task runs until the process ends
    return *s;
  }

  void Add(std::shared_ptr<TimerState> s, Duration first) {
    const Steady::time_point when = after(Steady::now(), first);
    bool earliest;
    {
      auto lk = Lock(mu_);
      earliest = due_.empty() || when < due_.top().when;
      due_.push(Due{when, std::move(s)});
    }
    // The timer task sleeps until the earliest time it knows: only a new earliest one wakes it.
    if (earliest) cv_.notify_one();
  }

  // True when the state was still active.
  bool Deactivate(TimerState& s) {
    std::function<void()> dropped;  // its captures are released after the lock
    auto lk = Lock(mu_);
    bool was = s.active;
    s.active = false;
    dropped = std::exchange(s.fn, nullptr);
    return was;
  }

 private:
  Service() {
    Go("timers", [this] { run(); });
  }

  void run() {
    auto lk = Lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lk);
        continue;
      }
      Steady::time_point when = due_.top().when;
      if (Steady::now() < when) {
        cv_.wait_until(lk, when);
        continue;
      }
      Due d = due_.top();
      due_.pop();
      if (!d.state->active) continue;
      if (!d.state->ch) {
        // An AfterFunc runs without the lock, since its function may start or stop timers.
        d.state->active = false;
        std::function<void()> fn = std::exchange(d.state->fn, nullptr);
        lk.unlock();
        fn();
        fn = nullptr;
        lk.lock();
        continue;
      }
      // Sent under mu_, so that a Stop that returns has seen the outcome; never blocks.
      d.state->ch->try_send(std::chrono::system_clock::now());
      if (d.state->period.count() == 0) {
        d.state->active = false;
        continue;
      }
      Steady::time_point now = Steady::now();
      do d.when = after(d.when, d.state->period);
      while (d.when <= now);
      due_.push(std::move(d));
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;  // guarded by mu_
};

}  // namespace
}  // namespace detail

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
