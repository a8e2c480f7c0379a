/*
 * Dials TCP connections and wraps the connected socket as a Conn with deadlines. DialTcp parses
 * the address, resolves it through Lookup and hands the results in turn to connectOne, with one
 * absolute deadline spanning all of it; the first socket that connects goes to a TcpConn, which
 * owns it from then on. The sockets are non-blocking: Read and Write try the system call first and
 * sleep in pollUntil only when it would block. The closed flag and the deadlines are atomics, so
 * other threads may change them while a transfer runs.
 */
#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "platform/net/address.h"
#include "platform/net/cancel.h"
#include "platform/net/resolver.h"
#include "platform/os/os.h"
#include "platform/runtime/poll.h"

namespace zt::net {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kNoDeadline = std::numeric_limits<std::int64_t>::max();

std::int64_t toNanos(Deadline d) {
  if (!d) return kNoDeadline;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d->time_since_epoch()).count();
}

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Waits for `events` on fd until deadlineNs; 0 when ready, ETIMEDOUT, or the poll error.
int pollUntil(int fd, short events, std::int64_t deadlineNs) {
  for (;;) {
    std::chrono::nanoseconds wait(-1);
    if (deadlineNs != kNoDeadline) {
      // The rest is worked out anew on each pass, so a poll that wakes early does not push the
      // deadline back: with 300 ms left and a wake after 100 ms, the next wait is 200 ms.
      std::int64_t left = deadlineNs - nowNanos();
      if (left <= 0) return ETIMEDOUT;
      wait = std::chrono::nanoseconds(left);
    }
    pollfd p{fd, events, 0};
    if (runtime::Poll(&p, 1, wait) > 0) return 0;
    // the deadline is checked at the top
  }
}

std::string sockaddrText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
  }
  // For a family other than IPv4 and IPv6, host stays empty and port 0, which gives ":0".
  return JoinHostPort(host, std::to_string(port));
}

std::string localText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
}

std::string remoteText(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return sockaddrText(ss);
}

// A socket descriptor that is closed unless released.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

int wholeSecondsUp(Duration d) {
  // Rounds up, as the socket options take whole seconds: 1500 ms becomes 2 and 200 ms becomes 1.
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<int>(std::max<std::int64_t>(s, 1));
}

// Connects one resolved address; the connected socket or the errno value (ETIMEDOUT on time-out).
// A cancellation of ctx ends the wait; the caller tells it by the context.
Result<int> connectOne(const runtime::Context* ctx, const SockAddr& addr, std::int64_t deadlineNs,
                       Duration keepAlive) {
  OwnedFd fd(
      ::socket(addr.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  // On failure the value slot carries the errno and the error names the step; DialTcp joins the
  // two into its message.
  if (fd.get() < 0) return {errno, Error("socket")};
  int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (keepAlive > Duration::zero()) {
    int secs = wholeSecondsUp(keepAlive);
    setsockopt(fd.get(), SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
    setsockopt(fd.get(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
  }
  // Declared after fd, so it is destroyed first: the watch is removed before the descriptor is
  // closed or reaches the caller.
  ShutdownOnCancel cancel(ctx, fd.get());
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr.addr), addr.len);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno != EINPROGRESS) return {errno, Error("connect")};
  if (r != 0) {
    int perr = pollUntil(fd.get(), POLLOUT, deadlineNs);
    if (perr != 0) return {perr, Error(perr == ETIMEDOUT ? "timeout" : "poll")};
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded (0) or
    // why it failed.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soerr, &len);
    if (soerr != 0) return {soerr, Error("connect")};
  }
  return {fd.release(), {}};
}

}  // namespace

// Both address texts are taken while the socket is connected, so errors and LocalAddr can still
// name them after Close.
TcpConn::TcpConn(int fd)
    : fd_(fd),
      local_(localText(fd)),
      remote_(remoteText(fd)),
      readDeadline_(kNoDeadline),
      writeDeadline_(kNoDeadline) {
  // Read and Write count on EAGAIN to reach the wait that honours deadlines; on a blocking socket
  // recv could sleep past them.
  int flags = fcntl(fd_, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

TcpConn::~TcpConn() {
  if (!closed_.load()) ::close(fd_);
}

IoResult TcpConn::opError(const char* op, int errnum, bool timeout) const {
  std::string why = timeout           ? "i/o timeout"
                    : errnum == EBADF ? "use of closed network connection"
                                      : ErrnoText(errnum);
  IoResult r;
  r.err = Error(std::string(op) + " tcp " + local_ + "->" + remote_ + ": " + why);
  r.timeout = timeout;
  return r;
}

int TcpConn::wait(short events, const std::atomic<std::int64_t>& deadline) const {
  return pollUntil(fd_, events, deadline.load());
}

IoResult TcpConn::Read(char* buf, std::size_t len) {
  for (;;) {
    if (closed_.load()) return opError("read", EBADF, false);
    // Checked before recv, so a passed deadline fails the read even when data is waiting.
    if (readDeadline_.load() != kNoDeadline && nowNanos() >= readDeadline_.load()) {
      return opError("read", 0, true);
    }
    const ssize_t n = os::RetryEINTR([&] { return ::recv(fd_, buf, len, 0); });
    if (n > 0) return {static_cast<std::size_t>(n), {}, false};
    if (n == 0) {
      // A zero-length read also gets 0 from recv, which must not be taken for the end of the
      // stream.
      if (len == 0) return {};
      return {0, EOFError(), false};
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return opError("read", errno, false);
    // Ready is no promise of data: the loop goes back through the closed and deadline checks and
    // tries recv again.
    int w = wait(POLLIN, readDeadline_);
    if (w == ETIMEDOUT) return opError("read", 0, true);
    if (w != 0) return opError("read", w, false);
  }
}

IoResult TcpConn::Write(const char* buf, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    if (closed_.load()) {
      IoResult r = opError("write", EBADF, false);
      // A failed write still reports what was already sent: if 6 of 10 bytes went out before it, n
      // is 6.
      r.n = done;
      return r;
    }
    if (writeDeadline_.load() != kNoDeadline && nowNanos() >= writeDeadline_.load()) {
      IoResult r = opError("write", 0, true);
      r.n = done;
      return r;
    }
    const ssize_t n =
        os::RetryEINTR([&] { return ::send(fd_, buf + done, len - done, MSG_NOSIGNAL); });
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      err = wait(POLLOUT, writeDeadline_);
      if (err == 0) continue;
    }
    IoResult r = opError("write", err == ETIMEDOUT ? 0 : err, err == ETIMEDOUT);
    r.n = done;
    return r;
  }
  return {done, {}, false};
}

Error TcpConn::Close() {
  // The exchange lets exactly one caller go on to close the descriptor; later calls get the error,
  // and the destructor sees the flag and leaves fd_ alone.
  if (closed_.exchange(true)) {
    return Error("close tcp " + local_ + "->" + remote_ + ": use of closed network connection");
  }
  ::shutdown(fd_, SHUT_RDWR);  // wakes a reader or writer waiting on another thread
  if (::close(fd_) != 0) {
    return Error("close tcp " + local_ + "->" + remote_ + ": " + ErrnoText(errno));
  }
  return {};
}

Error TcpConn::SetDeadline(Deadline d) {
  readDeadline_.store(toNanos(d));
  writeDeadline_.store(toNanos(d));
  return {};
}

Error TcpConn::SetReadDeadline(Deadline d) {
  readDeadline_.store(toNanos(d));
  return {};
}

Error TcpConn::SetWriteDeadline(Deadline d) {
  writeDeadline_.store(toNanos(d));
  return {};
}

Error TcpConn::SetLinger(int seconds) {
  linger l{1, seconds};
  if (setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) {
    return Error(std::string("setsockopt: ") + ErrnoText(errno));
  }
  return {};
}

Result<std::unique_ptr<Conn>> DialTcp(const runtime::Context* ctx, std::string_view network,
                                      std::string_view address, Duration timeout,
                                      Duration keepAlive) {
  std::string net(network);
  if (net != "tcp" && net != "tcp4" && net != "tcp6") {
    return {nullptr, Error("dial " + net + ": unknown network " + net)};
  }
  auto [hp, splitErr] = SplitHostPort(address);
  if (splitErr) return {nullptr, Error("dial " + net + ": " + splitErr.message())};
  if (Error err = Cancelled(ctx)) return {nullptr, err};
  Deadline deadline;
  // One absolute point covers lookup and connects: of a 5 s timeout, a 2 s lookup leaves 3 s for
  // all addresses together.
  if (timeout > Duration::zero()) deadline = Clock::now() + timeout;
  std::int64_t deadlineNs = toNanos(deadline);

  auto [addrs, lookupErr] = Lookup(ctx, net, hp.host, hp.port, deadline);
  // Asked before lookupErr, so that a cancelled dial returns the context's reason without the dial
  // prefix.
  if (Error err = Cancelled(ctx)) return {nullptr, err};
  if (lookupErr) return {nullptr, Error("dial " + net + ": " + lookupErr.message())};

  // Overwritten by each failed address, so the caller sees the last one's error.
  Error last;
  for (const SockAddr& addr : addrs) {
    std::string target = sockaddrText(addr.addr);
    auto [fd, err] = connectOne(ctx, addr, deadlineNs, keepAlive);
    // Cancellation can land just as the connect succeeds; the socket may already be shut down, so
    // it is closed here instead of being returned.
    if (Error cancelled = Cancelled(ctx)) {
      if (!err) ::close(fd);
      return {nullptr, cancelled};
    }
    if (!err) return {std::make_unique<TcpConn>(fd), {}};
    std::string why = fd == ETIMEDOUT ? "i/o timeout" : err.message() + ": " + ErrnoText(fd);
    last = Error("dial " + net + " " + target + ": " + why);
    if (fd == ETIMEDOUT) break;
  }
  return {nullptr, last};
}

}  // namespace zt::net
