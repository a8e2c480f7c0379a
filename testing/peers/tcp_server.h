// TcpServer: a listener on 127.0.0.1 (ephemeral port), or on a Unix stream socket, that runs a
// handler for every accepted connection on a task of its own; and PeerConn, the blocking socket the handler works on.
// Stopping (the destructor) closes the listener and every open connection and waits for all
// handlers to return. Thread-safe.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zt::peers {

// One accepted connection; the handler's view of it.
class PeerConn {
 public:
  explicit PeerConn(int fd) : fd_(fd) {}
  int Fd() const { return fd_; }
  // Exactly n bytes; fewer when the peer closes first.
  std::string ReadExactly(std::size_t n);
  // Whatever arrives next (up to max bytes); empty at the end.
  std::string ReadSome(std::size_t max = 65536);
  bool Write(std::string_view data);
  // Half-closes the sending side, so the peer reads the end of the stream.
  void CloseWrite();

 private:
  int fd_;
};

class TcpServer {
 public:
  using Handler = std::function<void(PeerConn&)>;
  explicit TcpServer(Handler handler);
  // Listens on the Unix stream socket at path (made anew; removed when stopped) instead.
  TcpServer(Handler handler, std::string unixPath);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  int Port() const { return port_; }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Connections accepted so far.
  int Accepted() const;

 private:
  void start();
  void acceptLoop();

  Handler handler_;
  int listenFd_;
  int port_ = 0;
  std::string unixPath_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  int running_ = 0;        // tasks still running, the accept loop included; guarded by mu_
  int accepted_ = 0;       // guarded by mu_
  std::set<int> open_;     // descriptors of open connections; guarded by mu_
};

}  // namespace zt::peers
