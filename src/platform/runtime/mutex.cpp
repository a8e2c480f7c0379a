#include "platform/runtime/mutex.h"

namespace zt::runtime {

// A waiter queues under the channel lock after marking the lock contended, so an unlock that
// frees it either sees the mark (and wakes a waiter under the same lock) or came before the mark
// (and the waiter finds the lock free on its next try).
void Mutex::lockSlow() {
  for (;;) {
    detail::ChanLock lk;
    if (state_.exchange(kContended, std::memory_order_acquire) == kFree) {
      // Taken; others may still wait, so it stays marked contended when they do.
      if (!waiters_.head) state_.store(kHeld, std::memory_order_relaxed);
      return;
    }
    Waiter w;
    waiters_.PushBack(&w);
    detail::Park(w.parker, lk);
  }
}

void Mutex::wakeOne() {
  detail::ChanLock lk;
  if (Waiter* w = waiters_.PopFront()) detail::Unpark(w->parker);
}

}  // namespace zt::runtime
