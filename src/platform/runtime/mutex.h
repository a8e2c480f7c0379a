// Mutex: a lock that a task may hold while it waits (for a request, a timer, a program): a task
// that finds it held waits as on a channel, and the other tasks go on. A std::mutex serves where
// the holder never waits; this one where it does, such as a cache filled by a request. Taking a
// free lock and giving back one that nobody waits for cost an atomic operation each.
// The annotations let clang's -Wthread-safety check what the lock guards. Thread-safe.
#pragma once

#include <atomic>

#include "platform/runtime/annotations.h"
#include "platform/runtime/chan.h"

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
  detail::WaitList<Waiter> waiters_;  // guarded by detail::Mu()
};

// Holds a Mutex for its scope.
class ZT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ZT_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() ZT_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace zt::runtime
