/*
 * Keeps delayed functions in two maps under one mutex, one ordered by due time and one by id. The
 * constructor adds to both and Stop removes from both, while a single task sleeps until the
 * earliest due time. Whoever takes the entry out first, the task or Stop, decides whether the
 * function runs.
 */
#include "platform/http/after_func.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "platform/runtime/task.h"

namespace zt::http {

namespace {

using Clock = std::chrono::steady_clock;

class Scheduler {
 public:
  Scheduler() {
    runtime::Go("http-timers", [this] { run(); });
  }

  std::uint64_t Add(Clock::time_point at, std::function<void()> fn) {
    std::lock_guard lock(mu_);
    // Ids begin at 1, which leaves 0 free to mark a stopped handle.
    std::uint64_t id = ++lastId_;
    auto it = due_.emplace(at, id);
    pending_.emplace(id, Entry{std::move(fn), it});
    // The new entry may be due before the one the task sleeps for, so the task looks at the front
    // again.
    cv_.notify_one();
    return id;
  }

  bool Remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    // The iterator is stored in the pending entry, so this erase comes before that entry goes.
    due_.erase(it->second.due);
    pending_.erase(it);
    return true;
  }

 private:
  struct Entry {
    std::function<void()> fn;
    std::multimap<Clock::time_point, std::uint64_t>::iterator due;
  };

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (due_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = due_.begin();
      if (Clock::time_point at = first->first; Clock::now() < at) {
        cv_.wait_until(lock, at);  // the entry may be removed meanwhile
        continue;
      }
      auto it = pending_.find(first->second);
      std::function<void()> fn = std::move(it->second.fn);
      due_.erase(first);
      pending_.erase(it);
      // Unlocked for the call, since fn may itself add or stop timers and would otherwise block on
      // mu_.
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t lastId_ = 0;                             // guarded by mu_
  std::multimap<Clock::time_point, std::uint64_t> due_;  // guarded by mu_
  std::map<std::uint64_t, Entry> pending_;               // guarded by mu_
};

// Lives for the whole process: tasks may stop timers while it exits.
Scheduler& scheduler() {
  static Scheduler* s = new Scheduler;
  return *s;
}

}  // namespace

AfterFunc::AfterFunc(std::chrono::nanoseconds delay, std::function<void()> fn)
    : id_(scheduler().Add(Clock::now() + delay, std::move(fn))) {}

bool AfterFunc::Stop() {
  if (id_ == 0) return false;
  return scheduler().Remove(std::exchange(id_, 0));
}

}  // namespace zt::http
