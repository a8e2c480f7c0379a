// Timed dialing: the one place where the process makes TCP connections.
//
// Dial connects with a time limit and TCP keep-alive at three quarters of it. With a read/write
// limit above 1 ns the connection comes back wrapped in a ToConn (see to_conn.h) and is counted;
// with 0, as this agent runs, it comes back as it is. Failures are logged at debug level:
// "Dial(<context given>, <network>, <address>, <dial limit>, <rw limit>) failed: <error>".
//
// A cancellation of the context ends the dial at once, name resolution and connecting included,
// with the context's reason. TimeoutCapableDialer is the Dialer form of Dial with fixed limits,
// reading the process-wide read/write limit at each dial. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/net/conn.h"
#include "platform/runtime/context.h"

namespace zt::xnet {

using Duration = std::chrono::nanoseconds;

// The process-wide read/write limit of dialled connections; 0 (no wrapping) unless set.
Duration ReadWriteTimeout();
void SetReadWriteTimeout(Duration d);

// ctx: none, or the context the dial happens under.
Result<std::unique_ptr<net::Conn>> Dial(const runtime::Context* ctx, std::string_view network,
                                        std::string_view address, Duration dialTimeout,
                                        Duration rwTimeout);

class TimeoutCapableDialer final : public net::Dialer {
 public:
  explicit TimeoutCapableDialer(Duration dialTimeout) : dialTimeout_(dialTimeout) {}
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context* ctx,
                                                 std::string_view network,
                                                 std::string_view address) override;

 private:
  const Duration dialTimeout_;
};

}  // namespace zt::xnet
