// The process uptime counter: whole seconds since the process started, less one (the first tick
// of its one-second timer is discarded, so about k seconds after start it holds k - 1).
// It starts before main's own code runs and never stops. Thread-safe (atomic).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/runtime/chan.h"

namespace zt::uptime {

// The process-wide counter.
std::uint32_t Seconds();

// A counter driven by a periodic timer on a task of its own; the process-wide one ticks every
// second. The destructor stops the task and waits for it.
class Counter {
 public:
  explicit Counter(std::chrono::nanoseconds period);
  ~Counter();
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  std::uint32_t Get() const { return value_.load(); }

 private:
  std::atomic<std::uint32_t> value_{0};
  runtime::Chan<runtime::Unit> stop_{0};
  runtime::Chan<runtime::Unit> done_{1};
};

}  // namespace zt::uptime
