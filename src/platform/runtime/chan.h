// Chan<T>: a bounded queue between tasks, and Select over several receive cases.
//
// A channel holds up to `capacity` values; capacity 0 means hand-over (a send completes only when a
// receiver takes the value). It can be closed once; receivers then drain what is buffered and get
// "closed" (an empty optional). Sending on a closed channel and closing twice are runtime failures
// (zt::Panic). A channel must outlive every task that uses it.
//
// All channels share one process-wide lock; each blocked task waits on a wake-up of its own, so a
// wake-up goes only to the task it concerns, and it is made once the lock is released, so the woken
// task never runs into the lock still held by its waker. A task waits by suspending its fiber; a
// thread that is not a task (main, tests) sleeps on a condition of its own. Thread-safe.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "platform/error/error.h"
#include "platform/runtime/annotations.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {

// The payload of channels that only signal (by closing or by a token).
struct Unit {};

namespace detail {

SampledMutex& Mu();  // the lock under all channels

struct Fiber;

// The wake-up of one blocked task or thread. Its waker sets `woken` and makes the suspended fiber
// ready (or notifies the thread) while holding `mu`, so the waiter cannot return (and its parker
// go away) before the waker is done with it.
struct Parker {
  PlainMutex mu;
  std::condition_variable cv;  // for a waiter that is a thread
  bool woken ZT_GUARDED_BY(mu) = false;
  Fiber* fiber ZT_GUARDED_BY(mu) = nullptr;  // the suspended fiber that waits
  Parker* next = nullptr;  // in the list of wakes its waker makes on releasing Mu()
};

// Holds Mu(). Wakes marked with Unpark while it is held are made when it is released, in Unlock
// or the destructor.
class ZT_SCOPED_CAPABILITY ChanLock {
 public:
  ChanLock() ZT_ACQUIRE(Mu()) { Mu().lock(); }
  ~ChanLock() ZT_RELEASE() { Unlock(); }
  ChanLock(const ChanLock&) = delete;
  ChanLock& operator=(const ChanLock&) = delete;

  void Unlock() ZT_RELEASE();  // does nothing once released

 private:
  bool held_ = true;
};

// Wakes the task parked on p once the holder releases Mu().
void Unpark(Parker& p) ZT_REQUIRES(Mu());
// Releases lk and waits until p is unparked. Clang's analysis cannot follow a ChanLock passed by
// reference: Park goes unchecked, and its callers are taken to hold Mu() until lk goes.
void Park(Parker& p, ChanLock& lk) ZT_NO_THREAD_SAFETY_ANALYSIS;

// Intrusive doubly linked list of waiter nodes; every operation requires Mu().
template <class Node>
struct WaitList {
  Node* head = nullptr;
  Node* tail = nullptr;

  void PushBack(Node* n) {
    n->prev = tail;
    n->next = nullptr;
    (tail ? tail->next : head) = n;
    tail = n;
  }
  void Remove(Node* n) {
    (n->prev ? n->prev->next : head) = n->next;
    (n->next ? n->next->prev : tail) = n->prev;
    n->prev = n->next = nullptr;
  }
  Node* PopFront() {
    Node* n = head;
    if (n) Remove(n);
    return n;
  }
};

struct RecvEntry;

// One blocked receive or select.
struct Waiter {
  Parker parker;
  int fired ZT_GUARDED_BY(Mu()) = -1;  // index of the case that completed
  RecvEntry* entries = nullptr;
  std::size_t count = 0;
};

// A waiter's place in one channel's receiver queue.
struct RecvEntry {
  RecvEntry* prev = nullptr;
  RecvEntry* next = nullptr;
  Waiter* waiter = nullptr;
  WaitList<RecvEntry>* queue = nullptr;
  void* slot = nullptr;  // std::optional<T>* of the channel's element type; stays empty on close
  int index = 0;
};

// Completes the waiter of `e`: takes all its entries off their queues and wakes it.
void Fire(RecvEntry* e) ZT_REQUIRES(Mu());

// A parked sender.
template <class T>
struct SendEntry {
  SendEntry* prev = nullptr;
  SendEntry* next = nullptr;
  T* value = nullptr;
  bool closed = false;
  Parker parker;
};

// One case of a Select.
class Case {
 public:
  virtual ~Case() = default;
  // Completes the case at once if it can (a value, or "closed").
  virtual bool TryLocked() ZT_REQUIRES(Mu()) = 0;
  // The receiver queue to wait in and the slot a sender fills; null for default.
  virtual WaitList<RecvEntry>* Queue() ZT_REQUIRES(Mu()) = 0;
  virtual void* Slot() ZT_REQUIRES(Mu()) = 0;
};

int SelectCases(Case** cases, RecvEntry* entries, std::size_t n);

}  // namespace detail

template <class T>
class RecvCase;

template <class T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the channel is full (or, with capacity 0, until a receiver takes the value).
  void send(T v) {
    detail::ChanLock lk;
    if (closed_) failClosed(lk);
    if (trySendLocked(v)) return;
    detail::SendEntry<T> se;
    se.value = &v;
    sendq_.PushBack(&se);
    detail::BlockWatch watch;
    detail::Park(se.parker, lk);
    if (se.closed) failClosed(lk);
  }

  // Sends without waiting; false when the send would block (an rvalue is then left unmoved).
  bool try_send(T&& v) {
    detail::ChanLock lk;
    if (closed_) failClosed(lk);
    return trySendLocked(v);
  }
  bool try_send(const T& v) { return try_send(T(v)); }

  // The next value, or an empty optional once the channel is closed and drained.
  std::optional<T> recv() {
    detail::ChanLock lk;
    std::optional<T> out;
    if (recvLocked(out)) return out;
    detail::Waiter w;
    detail::RecvEntry e;
    e.waiter = &w;
    e.queue = &recvq_;
    e.slot = &out;
    w.entries = &e;
    w.count = 1;
    recvq_.PushBack(&e);
    detail::BlockWatch watch;
    detail::Park(w.parker, lk);
    return out;
  }

  // Receives without waiting.
  struct TryResult {
    std::optional<T> value;  // set when a value was taken
    bool closed = false;     // no value because the channel is closed and drained
  };
  TryResult try_recv() {
    detail::ChanLock lk;
    TryResult r;
    r.closed = recvLocked(r.value) && !r.value;
    return r;
  }

  // Closes the channel: waiting receivers get "closed", waiting senders fail.
  void close() {
    detail::ChanLock lk;
    if (closed_) {
      lk.Unlock();
      Panic("close of closed channel");
    }
    closed_ = true;
    while (detail::RecvEntry* e = recvq_.head) detail::Fire(e);
    while (detail::SendEntry<T>* s = sendq_.PopFront()) {
      s->closed = true;
      detail::Unpark(s->parker);
    }
  }

  // Number of buffered values.
  std::size_t len() const {
    detail::ChanLock lk;
    return buf_.size();
  }
  std::size_t cap() const { return cap_; }

 private:
  friend class RecvCase<T>;

  // Unchecked, as Park is: it releases the caller's lock.
  [[noreturn]] static void failClosed(detail::ChanLock& lk) ZT_NO_THREAD_SAFETY_ANALYSIS {
    lk.Unlock();
    Panic("send on closed channel");
  }

  // Hands v to a waiting receiver or buffers it; false when neither is possible. Channel is open.
  bool trySendLocked(T& v) ZT_REQUIRES(detail::Mu()) {
    if (detail::RecvEntry* e = recvq_.head) {
      *static_cast<std::optional<T>*>(e->slot) = std::move(v);
      detail::Fire(e);
      return true;
    }
    if (buf_.size() < cap_) {
      buf_.push_back(std::move(v));
      return true;
    }
    return false;
  }

  // Takes a value into `out`; true when done, with `out` empty when the channel is closed.
  bool recvLocked(std::optional<T>& out) ZT_REQUIRES(detail::Mu()) {
    if (!buf_.empty()) {
      out = std::move(buf_.front());
      buf_.pop_front();
      if (detail::SendEntry<T>* s = sendq_.PopFront()) {
        buf_.push_back(std::move(*s->value));
        release(s);
      }
      return true;
    }
    if (detail::SendEntry<T>* s = sendq_.PopFront()) {
      out = std::move(*s->value);
      release(s);
      return true;
    }
    return closed_;
  }

  static void release(detail::SendEntry<T>* s) ZT_REQUIRES(detail::Mu()) {
    detail::Unpark(s->parker);
  }

  const std::size_t cap_;
  std::deque<T> buf_ ZT_GUARDED_BY(detail::Mu());
  bool closed_ ZT_GUARDED_BY(detail::Mu()) = false;
  detail::WaitList<detail::RecvEntry> recvq_ ZT_GUARDED_BY(detail::Mu());
  detail::WaitList<detail::SendEntry<T>> sendq_ ZT_GUARDED_BY(detail::Mu());
};

// A receive case of Select: on completion `out` holds the value, or is empty if the channel closed.
template <class T>
class RecvCase : public detail::Case {
 public:
  RecvCase(Chan<T>& ch, std::optional<T>& out) : ch_(ch), out_(out) {}
  bool TryLocked() ZT_REQUIRES(detail::Mu()) override { return ch_.recvLocked(out_); }
  detail::WaitList<detail::RecvEntry>* Queue() ZT_REQUIRES(detail::Mu()) override {
    return &ch_.recvq_;
  }
  void* Slot() ZT_REQUIRES(detail::Mu()) override {
    out_.reset();
    return &out_;
  }

 private:
  Chan<T>& ch_;
  std::optional<T>& out_;
};

template <class T>
RecvCase<T> Recv(Chan<T>& ch, std::optional<T>& out) {
  return RecvCase<T>(ch, out);
}

// The default case of Select: taken when no other case is ready.
class Default : public detail::Case {
 public:
  bool TryLocked() ZT_REQUIRES(detail::Mu()) override { return false; }
  detail::WaitList<detail::RecvEntry>* Queue() ZT_REQUIRES(detail::Mu()) override {
    return nullptr;
  }
  void* Slot() ZT_REQUIRES(detail::Mu()) override { return nullptr; }
};

// Waits until one of the cases completes and returns its position in the argument list. When
// several are ready any of them may be taken; a Default case is taken when none is ready.
//   switch (Select(Recv(stop, s), Recv(ticker.C(), t))) { case 0: ...; case 1: ...; }
template <class... Cases>
int Select(Cases&&... cases) {
  std::array<detail::Case*, sizeof...(Cases)> cs{&cases...};
  std::array<detail::RecvEntry, sizeof...(Cases)> entries;
  return detail::SelectCases(cs.data(), entries.data(), cs.size());
}

}  // namespace zt::runtime
