#include "platform/net/cancel.h"

#include <sys/socket.h>

namespace zt::net {

Error Cancelled(const runtime::Context* ctx) { return ctx ? ctx->Err() : Error(); }

ShutdownOnCancel::ShutdownOnCancel(const runtime::Context* ctx, int fd) : ctx_(ctx) {
  // The kernel wakes every waiter on a socket that is shut down, a connect in progress included.
  if (ctx_) watch_ = ctx_->Watch([fd] { ::shutdown(fd, SHUT_RDWR); });
}

ShutdownOnCancel::~ShutdownOnCancel() {
  if (ctx_) ctx_->Unwatch(watch_);
}

}  // namespace zt::net
