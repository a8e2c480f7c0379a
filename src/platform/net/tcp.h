// TCP connections and the plain TCP dialer.
//
// DialTcp resolves the host (see resolver.h), tries its addresses in order within the time limit
// (name resolution included) and returns a connected, non-blocking TcpConn with TCP_NODELAY and,
// when asked, TCP keep-alive. Error texts follow the classic forms: "dial tcp 127.0.0.1:1:
// connect: connection refused", "dial tcp 10.0.0.1:80: i/o timeout", "dial tcp: lookup
// x.invalid: no such host", "dial tcp: lookup x.example: i/o timeout". Cancelling ctx ends the
// dial at once with the context's reason. Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/conn.h"

namespace zt::net {

using Duration = std::chrono::nanoseconds;

// A connected TCP socket. Owns the descriptor and closes it at the latest when destroyed.
class TcpConn final : public Conn {
 public:
  // Takes over a connected socket.
  explicit TcpConn(int fd);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  IoResult Read(char* buf, std::size_t len) override;
  IoResult Write(const char* buf, std::size_t len) override;
  Error Close() override;
  std::string LocalAddr() const override { return local_; }
  std::string RemoteAddr() const override { return remote_; }
  Error SetDeadline(Deadline d) override;
  Error SetReadDeadline(Deadline d) override;
  Error SetWriteDeadline(Deadline d) override;
  int Fd() const override { return closed_.load() ? -1 : fd_; }

  // Sets SO_LINGER with the given whole seconds.
  Error SetLinger(int seconds);

 private:
  IoResult opError(const char* op, int errnum, bool timeout) const;
  // Waits until the socket is ready for `events` or the deadline passes; an errno value or 0.
  int wait(short events, const std::atomic<std::int64_t>& deadline) const;

  const int fd_;
  std::string local_, remote_;
  std::atomic<bool> closed_{false};
  // Deadlines as steady-clock nanoseconds; INT64_MAX for none.
  std::atomic<std::int64_t> readDeadline_, writeDeadline_;
};

// Dials a TCP connection under ctx (none: never cancelled). network: "tcp", "tcp4" or "tcp6". A
// timeout of 0 means no limit (the system's own); a keepAlive of 0 leaves keep-alive off,
// otherwise it is the idle time and the probe interval, rounded up to whole seconds.
Result<std::unique_ptr<Conn>> DialTcp(const runtime::Context* ctx, std::string_view network,
                                      std::string_view address, Duration timeout,
                                      Duration keepAlive);

// A Dialer over DialTcp with fixed limits.
class TcpDialer final : public Dialer {
 public:
  TcpDialer(Duration timeout, Duration keepAlive) : timeout_(timeout), keepAlive_(keepAlive) {}
  Result<std::unique_ptr<Conn>> DialContext(const runtime::Context* ctx, std::string_view network,
                                            std::string_view address) override {
    return DialTcp(ctx, network, address, timeout_, keepAlive_);
  }

 private:
  const Duration timeout_, keepAlive_;
};

}  // namespace zt::net
