#include "platform/runtime/context.h"

#include "platform/runtime/waits.h"

namespace zt::runtime {

void Context::Cancel(Error reason) {
  auto lock = detail::Lock(mu_);
  if (err_) return;
  err_ = std::move(reason);
  for (auto& [id, fn] : watchers_) fn();
}

Error Context::Err() const {
  auto lock = detail::Lock(mu_);
  return err_;
}

int Context::Watch(std::function<void()> fn) const {
  auto lock = detail::Lock(mu_);
  if (err_) fn();
  int id = nextId_++;
  watchers_.emplace(id, std::move(fn));
  return id;
}

void Context::Unwatch(int id) const {
  auto lock = detail::Lock(mu_);
  watchers_.erase(id);
}

}  // namespace zt::runtime
