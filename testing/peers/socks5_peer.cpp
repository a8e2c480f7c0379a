/*
 * Plays the proxy's side of a SOCKS5 connection from a script: greeting, optional password step,
 * CONNECT request, then an echo of the data. Returning early from serve ends the connection.
 */
#include "testing/peers/socks5_peer.h"

namespace zt::peers {

Socks5Peer::Socks5Peer(Socks5Script script)
    : script_(std::move(script)), tcp_([this](PeerConn& c) { serve(c); }) {}

std::string Socks5Peer::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

void Socks5Peer::record(const std::string& bytes) {
  std::lock_guard lock(mu_);
  received_ += bytes;
}

void Socks5Peer::serve(PeerConn& c) {
  // Reads n bytes, records them; false when the client closed first.
  auto take = [&](std::size_t n, std::string& out) {
    out = c.ReadExactly(n);
    record(out);
    return out.size() == n;
  };
  std::string head, part;
  if (!take(2, head) || !take(static_cast<unsigned char>(head[1]), part)) return;
  if (!c.Write(script_.greetingReply) || script_.greetingReply.size() < 2) return;

  // The scripted reply decides, not the methods the client offered: 05 02 leads into the password
  // step, 05 00 skips it.
  if (script_.greetingReply[1] == 2) {
    std::string len;
    if (!take(2, head) || !take(static_cast<unsigned char>(head[1]), part) || !take(1, len) ||
        !take(static_cast<unsigned char>(len[0]), part)) {
      return;
    }
    if (!c.Write(script_.authReply) || script_.authReply.size() < 2 || script_.authReply[1] != 0) {
      return;
    }
  }

  if (!take(4, head)) return;
  std::size_t addrLen = head[3] == 1 ? 4 : head[3] == 4 ? 16 : 0;
  if (head[3] == 3) {
    std::string len;
    if (!take(1, len)) return;
    addrLen = static_cast<unsigned char>(len[0]);
  }
  // The two extra bytes are the port: an IPv4 address takes 4 + 2 = 6 bytes, a 9-byte name 11.
  if (!take(addrLen + 2, part)) return;
  if (script_.holdsConnect) {
    // Discards what arrives until the client closes or the server's destructor shuts the socket
    // down.
    while (!c.ReadSome().empty()) {
    }
    return;
  }
  if (!c.Write(script_.connectReply)) return;
  if (script_.connectReply.size() < 10 || script_.connectReply[1] != 0) return;

  std::string data;
  while (!(data = c.ReadSome()).empty()) c.Write(data);
}

}  // namespace zt::peers
