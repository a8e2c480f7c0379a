#include "testing/peers/silent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "platform/error/error.h"

namespace zt::peers {

namespace {

// A socket of the type bound to 127.0.0.1 at a free port; sets port.
int bound(int type, int& port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Panic("cannot bind a local socket");
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// Nobody reads the socket: queries stay in its buffer, unanswered.
SilentDns::SilentDns() : fd_(bound(SOCK_DGRAM, port_)) {}
SilentDns::~SilentDns() { ::close(fd_); }

SilentListener::SilentListener() : fd_(bound(SOCK_STREAM, port_)) {
  // With a backlog of 0 the queue holds one connection, which is never accepted; the system drops
  // the handshakes of every later one.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port_));
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::listen(fd_, 0) != 0 || filler_ < 0 ||
      ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Panic("cannot fill a local listener");
  }
}

SilentListener::~SilentListener() {
  ::close(filler_);
  ::close(fd_);
}

}  // namespace zt::peers
