// Context: the cancellation signal of an operation (a request, a dial), shared by the operation
// and whoever may cancel it (a client's time limit, the caller's own timer). Thread-safe.
#pragma once

#include <functional>
#include <map>

#include "platform/error/error.h"
#include "platform/runtime/annotations.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {

class Context {
 public:
  // Cancels with the given reason; the first reason stays. Runs every watcher once.
  void Cancel(Error reason);
  // The reason once cancelled; empty before.
  Error Err() const;

  // Registers fn to run when the context is cancelled (at once, if it already is). Watchers run
  // under the context's lock, so they must be short and must not use the context: after Unwatch
  // returns, fn is not running and will not run. Watching does not change the context, so it is
  // open to whoever only observes it.
  int Watch(std::function<void()> fn) const;
  void Unwatch(int id) const;

 private:
  mutable detail::SampledMutex mu_;
  Error err_ ZT_GUARDED_BY(mu_);
  mutable int nextId_ ZT_GUARDED_BY(mu_) = 0;
  mutable std::map<int, std::function<void()>> watchers_ ZT_GUARDED_BY(mu_);
};

// A context as a case of a Select: C() receives once the context is cancelled (at once if it
// already is). Watching ends with the object.
class Cancellation {
 public:
  explicit Cancellation(const Context& ctx)
      : ctx_(ctx), watch_(ctx.Watch([this] { ch_.try_send(Unit{}); })) {}
  ~Cancellation() { ctx_.Unwatch(watch_); }
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  Chan<Unit>& C() { return ch_; }

 private:
  const Context& ctx_;
  Chan<Unit> ch_{1};
  const int watch_;
};

}  // namespace zt::runtime
