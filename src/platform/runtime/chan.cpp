#include "platform/runtime/chan.h"

#include <cstdint>

#include "platform/runtime/scheduler.h"

namespace zt::runtime::detail {

SampledMutex& Mu() {
  static auto* mu = new SampledMutex;  // never destroyed: tasks may outlive static teardown
  return *mu;
}

void Fire(RecvEntry* e) {
  Waiter* w = e->waiter;
  for (std::size_t i = 0; i < w->count; i++) {
    RecvEntry& other = w->entries[i];
    if (other.queue) other.queue->Remove(&other);
    other.queue = nullptr;
  }
  w->fired = e->index;
  Unpark(w->parker);
}

namespace {

// The wakes to make when this thread releases Mu(), marked while it holds it. Its own thread's,
// so no lock guards it (nor could clang's guarded_by take a thread_local).
thread_local Parker* pendingWakes = nullptr;

}  // namespace

void ChanLock::Unlock() {
  if (!held_) return;
  held_ = false;
  Mu().unlock();
  Parker* p = std::exchange(pendingWakes, nullptr);
  while (p) {
    Parker* next = p->next;
    {
      MutexLock own(p->mu);
      p->woken = true;
      if (Fiber* f = std::exchange(p->fiber, nullptr)) {
        MakeReady(f);
      } else {
        p->cv.notify_one();
      }
    }
    p = next;  // the parked task may have returned already: p is not touched again
  }
}

void Unpark(Parker& p) {
  p.next = pendingWakes;
  pendingWakes = &p;
}

namespace {

// Waits until p is woken: a fiber switches away, a thread sleeps on p's condition.
void waitWoken(Parker& p) {
  if (CurrentFiber()) {
    SuspendOn(p);
    return;
  }
  MutexLock own(p.mu);
  while (!p.woken) p.mu.Wait(p.cv);
}

}  // namespace

void Park(Parker& p, ChanLock& lk) {
  lk.Unlock();
  waitWoken(p);
}

namespace {

// Where Select starts looking, so that no ready case is always preferred.
std::size_t startIndex(std::size_t n) {
  thread_local std::uint32_t x =
      0x9e3779b9u ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&x));
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x % n;
}

}  // namespace

int SelectCases(Case** cases, RecvEntry* entries, std::size_t n) {
  ChanLock lk;
  int fallback = -1;
  const std::size_t start = n ? startIndex(n) : 0;
  for (std::size_t k = 0; k < n; k++) {
    const std::size_t i = (start + k) % n;
    if (!cases[i]->Queue()) {
      fallback = static_cast<int>(i);
    } else if (cases[i]->TryLocked()) {
      return static_cast<int>(i);
    }
  }
  if (fallback >= 0) return fallback;

  Waiter w;
  w.entries = entries;
  w.count = n;
  for (std::size_t i = 0; i < n; i++) {
    RecvEntry& e = entries[i];
    e.waiter = &w;
    e.index = static_cast<int>(i);
    e.slot = cases[i]->Slot();
    e.queue = cases[i]->Queue();
    e.queue->PushBack(&e);
  }
  BlockWatch watch;
  Park(w.parker, lk);
  return w.fired;  // no longer shared: its entries left every queue when it fired
}

}  // namespace zt::runtime::detail
