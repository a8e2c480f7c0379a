// Chan<T>: a bounded queue between tasks, and Select over several receive cases.
//
// A channel holds up to `capacity` values; capacity 0 means hand-over (a send completes only when a
// receiver takes the value). It can be closed once; receivers then drain what is buffered and get
// "closed" (an empty optional). Sending on a closed channel and closing twice are runtime failures
// (zt::Panic). A channel must outlive every task that uses it.
//
// All channels share one process-wide lock; each blocked task waits on a condition variable of its
// own, so a wake-up goes only to the task it concerns. Thread-safe.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/error/error.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {

// The payload of channels that only signal (by closing or by a token).
struct Unit {};

namespace detail {

std::mutex& Mu();  // the lock under all channels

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
  std::condition_variable cv;
  int fired = -1;  // index of the case that completed; guarded by Mu()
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

// Completes the waiter of `e`: takes all its entries off their queues and wakes it. Requires Mu().
void Fire(RecvEntry* e);

// A parked sender.
template <class T>
struct SendEntry {
  SendEntry* prev = nullptr;
  SendEntry* next = nullptr;
  T* value = nullptr;
  bool done = false;
  bool closed = false;
  std::condition_variable cv;
};

// One case of a Select.
class Case {
 public:
  virtual ~Case() = default;
  // With Mu() held: completes the case at once if it can (a value, or "closed").
  virtual bool TryLocked() = 0;
  // With Mu() held: the receiver queue to wait in and the slot a sender fills; null for default.
  virtual WaitList<RecvEntry>* Queue() = 0;
  virtual void* Slot() = 0;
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
    auto lk = detail::Lock(detail::Mu());
    if (closed_) failClosed(lk);
    if (trySendLocked(v)) return;
    detail::SendEntry<T> se;
    se.value = &v;
    sendq_.PushBack(&se);
    detail::BlockWatch watch;
    se.cv.wait(lk, [&] { return se.done; });
    if (se.closed) failClosed(lk);
    lk.unlock();
  }

  // Sends without waiting; false when the send would block (an rvalue is then left unmoved).
  bool try_send(T&& v) {
    auto lk = detail::Lock(detail::Mu());
    if (closed_) failClosed(lk);
    return trySendLocked(v);
  }
  bool try_send(const T& v) { return try_send(T(v)); }

  // The next value, or an empty optional once the channel is closed and drained.
  std::optional<T> recv() {
    auto lk = detail::Lock(detail::Mu());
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
    w.cv.wait(lk, [&] { return w.fired >= 0; });
    lk.unlock();
    return out;
  }

  // Receives without waiting.
  struct TryResult {
    std::optional<T> value;  // set when a value was taken
    bool closed = false;     // no value because the channel is closed and drained
  };
  TryResult try_recv() {
    auto lk = detail::Lock(detail::Mu());
    TryResult r;
    r.closed = recvLocked(r.value) && !r.value;
    return r;
  }

  // Closes the channel: waiting receivers get "closed", waiting senders fail.
  void close() {
    auto lk = detail::Lock(detail::Mu());
    if (closed_) {
      lk.unlock();
      Panic("close of closed channel");
    }
    closed_ = true;
    while (detail::RecvEntry* e = recvq_.head) detail::Fire(e);
    while (detail::SendEntry<T>* s = sendq_.PopFront()) {
      s->done = s->closed = true;
      s->cv.notify_one();
    }
  }

  // Number of buffered values.
  std::size_t len() const {
    auto lk = detail::Lock(detail::Mu());
    return buf_.size();
  }
  std::size_t cap() const { return cap_; }

 private:
  friend class RecvCase<T>;

  [[noreturn]] static void failClosed(std::unique_lock<std::mutex>& lk) {
    lk.unlock();
    Panic("send on closed channel");
  }

  // Hands v to a waiting receiver or buffers it; false when neither is possible. Channel is open.
  bool trySendLocked(T& v) {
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
  bool recvLocked(std::optional<T>& out) {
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

  static void release(detail::SendEntry<T>* s) {
    s->done = true;
    s->cv.notify_one();
  }

  const std::size_t cap_;
  std::deque<T> buf_;                             // guarded by Mu()
  bool closed_ = false;                           // guarded by Mu()
  detail::WaitList<detail::RecvEntry> recvq_;     // guarded by Mu()
  detail::WaitList<detail::SendEntry<T>> sendq_;  // guarded by Mu()
};

// A receive case of Select: on completion `out` holds the value, or is empty if the channel closed.
template <class T>
class RecvCase : public detail::Case {
 public:
  RecvCase(Chan<T>& ch, std::optional<T>& out) : ch_(ch), out_(out) {}
  bool TryLocked() override { return ch_.recvLocked(out_); }
  detail::WaitList<detail::RecvEntry>* Queue() override { return &ch_.recvq_; }
  void* Slot() override {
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
  bool TryLocked() override { return false; }
  detail::WaitList<detail::RecvEntry>* Queue() override { return nullptr; }
  void* Slot() override { return nullptr; }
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
