// The process uptime counter: whole seconds since the process started, less one (as a one-second
// timer whose first tick is discarded would count: about k seconds after start it holds k - 1).
// It starts before main's own code runs and never stops. It is read from the monotonic clock
// rather than counted by a task, so it costs nothing while nobody reads it. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace zt::uptime {

// The process-wide counter.
std::uint32_t Seconds();

// A counter of whole periods since its construction, less one; the process-wide one counts
// seconds.
class Counter {
 public:
  explicit Counter(std::chrono::nanoseconds period)
      : period_(period), start_(std::chrono::steady_clock::now()) {}

  std::uint32_t Get() const;

 private:
  const std::chrono::nanoseconds period_;
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace zt::uptime
