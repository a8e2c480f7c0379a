// Socks5Peer: a scripted SOCKS5 proxy for tests of misbehaving proxies. Every step answers with
// the bytes the test chose (a short answer ends the connection after it), and what the client
// sent before the data phase is recorded. After a successful CONNECT reply it echoes the data.
// Thread-safe; the destructor stops it.
#pragma once

#include <mutex>
#include <string>

#include "testing/peers/tcp_server.h"

namespace zt::peers {

struct Socks5Script {
  std::string greetingReply = std::string("\x05\x00", 2);
  std::string authReply = std::string("\x01\x00", 2);  // when the greeting reply picks method 2
  std::string connectReply = std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10);
  // Never answers the CONNECT request, as a proxy whose destination does not answer.
  bool holdsConnect = false;
};

class Socks5Peer {
 public:
  explicit Socks5Peer(Socks5Script script);

  std::string Addr() const { return tcp_.Addr(); }
  // Bytes received from clients before the data phase, all connections in order.
  std::string Received() const;
  int Connections() const { return tcp_.Accepted(); }

 private:
  void serve(PeerConn& c);
  void record(const std::string& bytes);

  const Socks5Script script_;
  mutable std::mutex mu_;
  std::string received_;  // guarded by mu_
  TcpServer tcp_;         // last: stopped first
};

}  // namespace zt::peers
