// Mutex: a lock that a task may hold while it waits (for a request, a timer, a program): a task
// that finds it held waits as on a channel, and the other tasks go on. A std::mutex serves where
// the holder never waits; this one where it does, such as a cache filled by a request.
// The annotations let clang's -Wthread-safety check what the lock guards. Thread-safe.
#pragma once

#include "platform/runtime/annotations.h"
#include "platform/runtime/chan.h"

namespace zt::runtime {

class ZT_CAPABILITY("mutex") Mutex {
 public:
  Mutex() { token_.try_send(Unit{}); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZT_ACQUIRE() { token_.recv(); }
  void unlock() ZT_RELEASE() { token_.try_send(Unit{}); }

 private:
  Chan<Unit> token_{1};  // holds the token while the lock is free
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
