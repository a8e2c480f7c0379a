/*
 * Turns a network word and an address into a Client and carries the senders' bytes through it.
 * NewClient picks the kind: UDPClient looks up the host and binds a socket before it returns, so
 * trouble with either shows at creation, while UnixClient stores the path and leaves connecting to
 * the first Write. Write gives the count sent beside the error, so a caller must look at both.
 * Capture clients share one process-wide buffer under captureMu, which NewClient empties and
 * CapturedBytes copies out.
 */
#include "core/aggregator/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/net/address.h"
#include "platform/net/resolver.h"
#include "platform/os/os.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/poll.h"

namespace zt::aggregator {
namespace {

constexpr char kNotSupported[] = "socket type not supported by OS";

// "ip:port", "[ip]:port" for IPv6.
std::string addrText(const net::SockAddr& a) {
  char ip[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (a.addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&a.addr);
    inet_ntop(AF_INET, &in->sin_addr, ip, sizeof ip);
    port = ntohs(in->sin_port);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a.addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, ip, sizeof ip);
    port = ntohs(in6->sin6_port);
  }
  return net::JoinHostPort(ip, std::to_string(port));
}

// Sends each Write as one datagram to the address fixed at construction. The socket is not
// connected, so sendto names the destination every time, and a refusal by the peer is not normally
// reported here.
class UdpClient final : public Client {
 public:
  UdpClient(os::FileDescriptor conn, net::SockAddr dst)
      : conn_(std::move(conn)), dst_(dst), addr_(addrText(dst)) {}

  std::string Addr() override { return addr_; }
  Error Close() override { return conn_.Close("udp " + addr_); }
  bool IsPacketOriented() override { return true; }
  void Reset() override {}
  Result<std::size_t> Write(std::span<const std::uint8_t> b) override {
    ssize_t n = os::RetryEINTR([&] {
      return sendto(conn_.get(), b.data(), b.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&dst_.addr), dst_.len);
    });
    if (n < 0) return {0, Error("write udp " + addr_ + ": " + ErrnoText(errno))};
    return {static_cast<std::size_t>(n), {}};
  }

 private:
  os::FileDescriptor conn_;
  const net::SockAddr dst_;
  const std::string addr_;
};

class UnixStreamClient final : public Client {
 public:
  explicit UnixStreamClient(std::string path) : path_(std::move(path)) {}

  std::string Addr() override { return closed_ ? "<nil>" : path_; }

  // Takes the same lock as Write, so it waits for a write in progress, then makes later writes
  // fail. After Reset, by contrast, the next Write connects again.
  Error Close() override {
    runtime::MutexLock lock(mux_);
    conn_.reset();
    closed_ = true;
    return {};
  }

  bool IsPacketOriented() override { return false; }

  void Reset() override {
    runtime::MutexLock lock(mux_);
    conn_.reset();
  }

  // Holds the lock throughout, so the bytes of two writes never mix on the stream. An empty span
  // still opens the connection and then returns 0 without an error.
  Result<std::size_t> Write(std::span<const std::uint8_t> b) override {
    runtime::MutexLock lock(mux_);
    if (!conn_.valid()) {
      if (closed_) return {0, Error("UnixClient.Write: closed")};
      conn_ = connect();
      if (!conn_.valid()) return {0, Error("UnixClient.Write: cannot connect")};
    }
    const int fd = conn_.get();
    std::size_t written = 0;
    Error err;
    while (written < b.size()) {
      // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error here; without it SIGPIPE would
      // by default end the process. The socket may take part of the data: of 7735 bytes, 4000 may
      // go first, and the next round offers the remaining 3735.
      ssize_t n = os::RetryEINTR(
          [&] { return send(fd, b.data() + written, b.size() - written, MSG_NOSIGNAL); });
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Waits for room as on any stream, while the other tasks go on.
        pollfd p{fd, POLLOUT, 0};
        // Poll's outcome is not looked at: if the connection broke meanwhile, the repeated send
        // reports the reason.
        runtime::Poll(&p, 1, std::chrono::nanoseconds(-1));
        continue;
      }
      if (n < 0) {
        err = SystemError(errno);
        break;
      }
      if (n == 0) break;
      written += static_cast<std::size_t>(n);
    }
    // An error closes the connection even when part of the data went out, since the reader would
    // take the next buffer for the rest of this one.
    if (err || (written == 0 && !b.empty())) {
      conn_.reset();
      if (!err) {
        err = Error("UnixClient.Write: Write returned with nr=" + std::to_string(written) +
                    " for write len=" + std::to_string(b.size()));
      }
    }
    return {written, std::move(err)};
  }

 private:
  // A connected stream socket, or none. The connect does not wait: an aggregator that has stopped
  // accepting (its backlog full) counts as one that cannot be reached.
  os::FileDescriptor connect() const {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The path may fill sun_path to the last byte without a closing zero, because len tells its
    // exact size; a longer one would overrun the field.
    if (path_.size() > sizeof sa.sun_path) return {};
    std::memcpy(sa.sun_path, path_.data(), path_.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    os::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) return {};
    if (os::RetryEINTR([&] {
          return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), len);
        }) != 0) {
      return {};
    }
    return fd;  // non-blocking: a write waits for room with runtime::Poll
  }

  const std::string path_;
  runtime::Mutex mux_;                           // held while a write waits for room
  std::atomic<bool> closed_ = false;             // set under mux_; read without it by Addr
  os::FileDescriptor conn_ ZT_GUARDED_BY(mux_);  // none until the first Write and after a failure
};

std::mutex captureMu;
std::string& captureBuffer() {
  static std::string* buf = new std::string;  // lives as long as the process
  return *buf;
}

class CaptureClient final : public Client {
 public:
  std::string Addr() override { return "dummy"; }
  Error Close() override { return {}; }
  bool IsPacketOriented() override { return true; }
  void Reset() override {}
  Result<std::size_t> Write(std::span<const std::uint8_t> b) override {
    std::lock_guard lock(captureMu);
    std::string& buf = captureBuffer();
    buf.append(reinterpret_cast<const char*>(b.data()), b.size());
    if (!b.empty() && b.back() != '\n') buf += '\n';
    // A running agent pointed at the capture address must not grow without end: only the latest
    // writes are kept, from the start of a line.
    if (buf.size() > kCaptureLimit) {
      // Starting the search one byte before the cut keeps a line that begins exactly there. With
      // 1048600 bytes held, cut is 1048600 - 524288 = 524312, and the text goes up to the first
      // line feed at or after index 524311. One is always found, as each write that adds to the
      // buffer leaves it ending in a line feed; if that last one is the match, the buffer becomes
      // empty.
      std::size_t cut = buf.size() - kCaptureLimit / 2;
      cut = std::min(buf.find('\n', cut - 1) + 1, buf.size());
      buf.erase(0, cut);
    }
    return {b.size(), {}};
  }
};

}  // namespace

Error ErrSocketTypeNotSupported() { return Error(kNotSupported); }

bool IsSocketTypeNotSupported(const Error& err) { return err == ErrSocketTypeNotSupported(); }

Result<std::unique_ptr<Client>> NewClient(const std::string& network, const std::string& address) {
  if (address == kCaptureAddress) {
    std::lock_guard lock(captureMu);
    captureBuffer().clear();
    return {std::make_unique<CaptureClient>(), {}};
  }
  if (network == "udp" || network == "udp4" || network == "udp6")
    return UDPClient(network, address);
  if (network == "unix") return {UnixClient(address), {}};
  if (network == "auto") return NewClient(address.starts_with('/') ? "unix" : "udp", address);
  Panic("unsupported network type: " + network);
}

Result<std::unique_ptr<Client>> UDPClient(const std::string& network, const std::string& address) {
  auto [hp, splitErr] = net::SplitHostPort(address);
  if (splitErr) return {nullptr, std::move(splitErr)};
  auto [addrs, lookupErr] = net::Lookup(nullptr, network, hp.host, hp.port, std::nullopt);
  if (lookupErr) return {nullptr, std::move(lookupErr)};
  // A name with both kinds of address sends to IPv4, where an aggregator listens by default.
  auto v4 = std::find_if(addrs.begin(), addrs.end(),
                         [](const net::SockAddr& a) { return a.addr.ss_family == AF_INET; });
  // front() needs a non-empty list, so this counts on Lookup reporting an error when it finds no
  // address. dst refers into addrs and is copied into the client below.
  const net::SockAddr& dst = v4 != addrs.end() ? *v4 : addrs.front();

  const int family = dst.addr.ss_family;
  os::FileDescriptor fd(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    // A system without that address family (IPv6 turned off): no use retrying.
    if (errno == EAFNOSUPPORT) return {nullptr, ErrSocketTypeNotSupported()};
    return {nullptr, Error("listen " + network + " :0: socket: " + ErrnoText(errno))};
  }
  sockaddr_storage any{};  // all local addresses, port 0
  any.ss_family = static_cast<sa_family_t>(family);
  const socklen_t anyLen = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  // Binding to port 0 makes the system choose the local port now, so a failure comes out of this
  // function and not out of the first send.
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), anyLen) != 0) {
    return {nullptr, Error("listen " + network + " :0: bind: " + ErrnoText(errno))};
  }
  return {std::make_unique<UdpClient>(std::move(fd), dst), {}};
}

std::unique_ptr<Client> UnixClient(const std::string& path) {
  return std::make_unique<UnixStreamClient>(path);
}

std::string CapturedBytes() {
  std::lock_guard lock(captureMu);
  return captureBuffer();
}

}  // namespace zt::aggregator
