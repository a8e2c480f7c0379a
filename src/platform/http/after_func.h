// AfterFunc: runs a function once after a delay, unless stopped first.
//
// All pending functions are served by one task ("http-timers"), started on first use and never
// stopped; a function runs on that task and must be short. Destroying the handle stops it; a
// function already running is not waited for. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zt::http {

class AfterFunc {
 public:
  AfterFunc(std::chrono::nanoseconds delay, std::function<void()> fn);
  ~AfterFunc() { Stop(); }
  AfterFunc(AfterFunc&& o) noexcept : id_(o.id_) { o.id_ = 0; }
  AfterFunc& operator=(AfterFunc&&) = delete;
  AfterFunc(const AfterFunc&) = delete;

  // True when this call stopped the function before it started.
  bool Stop();

 private:
  std::uint64_t id_;  // 0 once stopped or moved from
};

}  // namespace zt::http
