/*
 * Registration and cancellation serialise on mu_, so a callback is run either by Cancel or by
 * Watch, not both.
 */
#include "platform/runtime/context.h"

#include "platform/runtime/lock.h"

namespace zt::runtime {

void Context::Cancel(Error reason) {
  MutexLock lock(mu_);
  if (err_) return;
  err_ = std::move(reason);
  for (auto& [id, fn] : watchers_) fn();
}

Error Context::Err() const {
  MutexLock lock(mu_);
  return err_;
}

int Context::Watch(std::function<void()> fn) const {
  MutexLock lock(mu_);
  if (err_) fn();
  int id = nextId_++;
  // Cancel returns early once err_ is set, so an fn already run above is not run again.
  watchers_.emplace(id, std::move(fn));
  return id;
}

void Context::Unwatch(int id) const {
  MutexLock lock(mu_);
  watchers_.erase(id);
}

}  // namespace zt::runtime
