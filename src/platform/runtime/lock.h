// PlainMutex: a lock whose holder never waits (a runtime::Mutex serves where it may), and
// MutexLock, which holds either kind for its scope. Both carry clang's thread-safety annotations,
// so that -Wthread-safety checks what a lock guards (std::mutex carries none). Thread-safe.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/runtime/annotations.h"

namespace zt::runtime {

class ZT_CAPABILITY("mutex") PlainMutex {
 public:
  void lock() ZT_ACQUIRE() { mu_.lock(); }
  void unlock() ZT_RELEASE() { mu_.unlock(); }

  // Releases the lock until cv is notified (or wakes spuriously), then takes it again.
  void Wait(std::condition_variable& cv) ZT_REQUIRES(this) {
    std::unique_lock lk(mu_, std::adopt_lock);
    cv.wait(lk);
    lk.release();
  }

 private:
  std::mutex mu_;
};

// Holds a lock for its scope; unlock and lock give it back and take it again meanwhile.
template <class M>
class ZT_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(M& mu) ZT_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() ZT_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() ZT_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ZT_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};

}  // namespace zt::runtime
