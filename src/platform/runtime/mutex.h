// Mutex: a lock that a task may hold while it waits (for a request, a timer, a program): a task
// that finds it held waits as on a channel, and the other tasks go on. A PlainMutex (lock.h)
// serves where the holder never waits; this one where it does, such as a cache filled by a
// request. Taking a free lock and giving back one that nobody waits for cost an atomic operation
// each. MutexLock holds either for its scope. Thread-safe.
#pragma once

#include <atomic>

#include "platform/runtime/annotations.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/lock.h"

namespace zt::runtime {

class ZT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZT_ACQUIRE() {
    int free = kFree;
    if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) lockSlow();
  }
  void unlock() ZT_RELEASE() {
    if (state_.exchange(kFree, std::memory_order_release) == kContended) wakeOne();
  }

 private:
  static constexpr int kFree = 0, kHeld = 1, kContended = 2;  // contended: held, waiters queued

  struct Waiter {
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    detail::Parker parker;
  };

  void lockSlow();
  void wakeOne();

  std::atomic<int> state_{kFree};
  detail::WaitList<Waiter> waiters_ ZT_GUARDED_BY(detail::Mu());
};

}  // namespace zt::runtime
