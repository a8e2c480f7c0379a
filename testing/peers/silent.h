// Stand-ins that never answer, on 127.0.0.1 at a free port, for tests of time limits and
// cancellation:
//   SilentDns: a name server (UDP) that swallows every query.
//   SilentListener: a TCP listener whose queue is full, so that a connect to it waits until the
//   client gives up.
// Closed on destruction. Thread-safe.
#pragma once

#include <string>

namespace zt::peers {

class SilentDns {
 public:
  SilentDns();
  ~SilentDns();
  SilentDns(const SilentDns&) = delete;
  SilentDns& operator=(const SilentDns&) = delete;

  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_;
};

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int filler_;  // the one connection the queue holds
  int port_;
};

}  // namespace zt::peers
