// Cancellation of network waits by a runtime::Context.
//
// Cancelled(ctx) is the context's reason, or no error without a context or before it is cancelled.
//
// While a ShutdownOnCancel lives, cancelling its context shuts the socket down in both directions:
// a connect, read or write waiting on it, on any thread, returns at once, and the caller then
// reports Cancelled(ctx) instead of what the socket said. Without a context it does nothing. The
// descriptor must stay open while the guard lives. Thread-safe.
#pragma once

#include "platform/error/error.h"
#include "platform/runtime/context.h"

namespace zt::net {

Error Cancelled(const runtime::Context* ctx);

class ShutdownOnCancel {
 public:
  ShutdownOnCancel(const runtime::Context* ctx, int fd);
  ~ShutdownOnCancel();
  ShutdownOnCancel(const ShutdownOnCancel&) = delete;
  ShutdownOnCancel& operator=(const ShutdownOnCancel&) = delete;

 private:
  const runtime::Context* ctx_;
  int watch_ = -1;
};

}  // namespace zt::net
