// Context: the cancellation signal of a request, shared by the request and whoever may cancel it
// (a client's time limit, the caller's own timer). Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/error/error.h"

namespace zt::http {

class Context {
 public:
  // Cancels with the given reason; the first reason stays. Runs every watcher once.
  void Cancel(Error reason);
  // The reason once cancelled; empty before.
  Error Err() const;

  // Registers fn to run when the context is cancelled (at once, if it already is). Watchers run
  // under the context's lock: after Unwatch returns, fn is not running and will not run.
  int Watch(std::function<void()> fn);
  void Unwatch(int id);

 private:
  mutable std::mutex mu_;
  Error err_;                                      // guarded by mu_
  int nextId_ = 0;                                 // guarded by mu_
  std::map<int, std::function<void()>> watchers_;  // guarded by mu_
};

}  // namespace zt::http
