// Sampling of the waits of tasks, for the block and mutex profiles.
//
// Block profile: the time tasks spend blocked on channels and selects (and so on timers) and on
// the runtime's locks. With rate r (nanoseconds), a wait of d ns is recorded when d >= r, and
// otherwise with probability d/r as r/d waits of r ns, so that the sums stay unbiased.
// Mutex profile: contended acquisitions of the runtime's locks, each recorded with probability
// 1/fraction as `fraction` acquisitions with `fraction` times the wait.
// Both start off (0). Records accumulate for the life of the process, one per distinct stack.
// While both are off a wait or a lock costs one relaxed atomic load more. A wait or contention is
// recorded after the lock it concerns is released. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/runtime/annotations.h"
#include "platform/runtime/stack.h"

namespace zt::runtime {

void SetBlockProfileRate(std::int64_t nanos);  // 0 or less: off
std::int64_t BlockProfileRate();
void SetMutexProfileFraction(int fraction);  // 0 or less: off
int MutexProfileFraction();

// The records so far; `nanos` is the time waited.
std::vector<StackRecord> BlockProfile();
std::vector<StackRecord> MutexProfile();

namespace detail {
extern thread_local bool sleeping;
}

// While one lives, the calling thread's waits are sleeps, not synchronisation: the block profile
// leaves them out.
class Sleeping {
 public:
  Sleeping() : was_(detail::sleeping) { detail::sleeping = true; }
  ~Sleeping() { detail::sleeping = was_; }
  Sleeping(const Sleeping&) = delete;
  Sleeping& operator=(const Sleeping&) = delete;

 private:
  bool was_;
};

namespace detail {

extern std::atomic<std::int64_t> blockRate;
extern std::atomic<int> mutexFraction;

std::int64_t MonotonicNanos();
void RecordBlock(std::int64_t startNanos);
void LockSlow(std::mutex& mu);

// A lock of the runtime's own: a plain lock, as PlainMutex is, whose contended acquisitions are
// sampled for both profiles.
class ZT_CAPABILITY("mutex") SampledMutex {
 public:
  void lock() ZT_ACQUIRE() {
    if (!mu_.try_lock()) LockSlow(mu_);
  }
  void unlock() ZT_RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Times one wait of the calling task, from construction to destruction, while the block profile
// is on (and the task is not Sleeping). The waiter releases its lock before the watch ends, so
// that the recording (a stack walk) does not hold it.
class BlockWatch {
 public:
  BlockWatch()
      : start_(blockRate.load(std::memory_order_relaxed) > 0 && !sleeping ? MonotonicNanos() : 0) {}
  ~BlockWatch() {
    if (start_) RecordBlock(start_);
  }
  BlockWatch(const BlockWatch&) = delete;
  BlockWatch& operator=(const BlockWatch&) = delete;

 private:
  std::int64_t start_;
};

}  // namespace detail
}  // namespace zt::runtime
