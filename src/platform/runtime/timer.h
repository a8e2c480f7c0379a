// Timer and Ticker: deliver the wall-clock time on a channel of capacity 1.
//
// Both are scheduled on the steady clock by one process-wide timer task. A Timer fires once after
// its delay; a Ticker fires every period and never queues more than one unread tick (a tick that
// finds the channel full is dropped, and ticks it fell behind on are coalesced). Stop prevents
// further deliveries; the destructor stops. The channel stays usable (never closed) after Stop.
// Thread-safe.
#pragma once

#include <chrono>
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
  explicit Ticker(Duration period);  // period must be above 0
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  Chan<Time>& C();
  void Stop();

 private:
  std::shared_ptr<detail::TimerState> s_;
};

}  // namespace zt::runtime
