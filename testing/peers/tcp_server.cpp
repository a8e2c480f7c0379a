/*
 * Runs a blocking accept loop on one detached thread and each connection's handler on another. The
 * mutex guards the count of running threads and the set of open descriptors. The destructor shuts
 * the sockets down to wake blocked calls, then waits for the count to reach zero, so a handler
 * must return once its reads or writes fail.
 */
#include "testing/peers/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/error/error.h"

namespace zt::peers {

std::string PeerConn::ReadExactly(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

std::string PeerConn::ReadSome(std::size_t max) {
  std::string out(max, '\0');
  ssize_t r;
  do {
    r = ::recv(fd_, out.data(), max, 0);
  } while (r < 0 && errno == EINTR);
  out.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return out;
}

bool PeerConn::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE, which by default
    // would end the test process.
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(r));
  }
  return true;
}

void PeerConn::CloseWrite() { ::shutdown(fd_, SHUT_WR); }

TcpServer::TcpServer(Handler handler) : handler_(std::move(handler)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    Panic("listen failed");
  }
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  start();
}

TcpServer::TcpServer(Handler handler, std::string unixPath)
    : handler_(std::move(handler)), unixPath_(std::move(unixPath)) {
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Keeps room for the final zero byte: with the 108-byte sun_path of Linux, the longest path is
  // 107 characters.
  if (unixPath_.size() >= sizeof a.sun_path) Panic("socket path too long: " + unixPath_);
  std::memcpy(a.sun_path, unixPath_.data(), unixPath_.size());
  ::unlink(unixPath_.c_str());
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0) {
    Panic("listen failed on " + unixPath_);
  }
  start();
}

void TcpServer::start() {
  // Counts the accept loop before its thread exists, so that a destructor running right away still
  // waits for it.
  running_ = 1;
  // A peer is not the agent: its own threads, apart from the scheduler whose tasks it serves.
  std::thread([this] { acceptLoop(); }).detach();
}

TcpServer::~TcpServer() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes accept
  // Only shuts down: each handler's thread closes its own descriptor, after erasing it from open_
  // under the lock, so a reused number is never hit here.
  for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  cv_.wait(lock, [this] { return running_ == 0; });
  ::close(listenFd_);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

int TcpServer::Accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

void TcpServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::unique_lock lock(mu_);
    if (fd < 0) {
      if (!stopping_ && (errno == EINTR || errno == ECONNABORTED)) continue;
      break;
    }
    // A connection accepted while the destructor was taking the lock missed the shutdown of open_,
    // so nothing would wake its handler.
    if (stopping_) {
      ::close(fd);
      break;
    }
    int one = 1;
    if (unixPath_.empty()) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    accepted_++;
    running_++;
    open_.insert(fd);
    std::thread([this, fd] {
      PeerConn c(fd);
      handler_(c);
      std::lock_guard lock(mu_);
      open_.erase(fd);
      ::close(fd);
      running_--;
      // Notifies with mu_ still held: the destructor's wait needs the mutex back before it can go
      // on, so cv_ outlives this call.
      cv_.notify_all();
    }).detach();
  }
  std::lock_guard lock(mu_);
  running_--;
  cv_.notify_all();
}

}  // namespace zt::peers
