// Timer and Ticker: deliver the wall-clock time on a channel of capacity 1; AfterFunc: runs a
// function once after a delay.
//
// All are scheduled on the steady clock by the scheduler's thread. A Timer fires once after
// its delay; a Ticker fires every period and never queues more than one unread tick (a tick that
// finds the channel full is dropped, and ticks it fell behind on are coalesced). Stop prevents
// further deliveries; the destructor stops. The channel stays usable (never closed) after Stop.
// A delay beyond the steady clock's range (such as Duration::max()) never falls due.
// An AfterFunc's function runs on the scheduler's thread between tasks, so it must be short and
// must not wait; a function already running is not waited for by Stop. Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/runtime/chan.h"

namespace zt::runtime {

using Time = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

namespace detail {
struct TimerState;
}

class Timer {
 public:
  explicit Timer(Duration delay);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  Chan<Time>& C();
  // True when this call stopped the timer before it fired.
  bool Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;
};

class Ticker {
 public:
  explicit Ticker(Duration period) : Ticker(period, period) {}  // period must be above 0
  // The first tick after `first`, then every period: tickers of one period whose first ticks fall
  // at the same moment tick together, and the timer task wakes once for all of them.
  Ticker(Duration period, Duration first);
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  Chan<Time>& C();
  void Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;
};

// Waits for d; a sleep, not a synchronisation, for the block profile.
void Sleep(Duration d);

class AfterFunc {
 public:
  AfterFunc(Duration delay, std::function<void()> fn);
  ~AfterFunc() { Stop(); }
  AfterFunc(AfterFunc&&) noexcept = default;
  AfterFunc& operator=(AfterFunc&&) = delete;
  AfterFunc(const AfterFunc&) = delete;

  // True when this call stopped the function before it started.
  bool Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;  // none once stopped or moved from
};

}  // namespace zt::runtime
