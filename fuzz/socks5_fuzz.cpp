// A SOCKS5 proxy's side of the handshake: the input's first byte chooses the dialer (bit 0: with
// user and password; bits 1-2: the destination as a name, an IPv4 or an IPv6 address), the rest is
// what the proxy sends, read by the dialer through a scripted connection.
// Invariants: a dial that fails closes the connection once and returns none; one that succeeds
// returns it open, after a greeting that offered the method the proxy chose.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "check.h"
#include "xnet/proxy/socks5.h"

namespace {

using namespace zt;
using fuzz::Check;

// The proxy's end: the bytes it sends, in pieces of at most `chunk`, and what it has seen.
struct Peer {
  std::string_view script;
  std::size_t chunk = 1;
  std::string written;  // what the dialer sent
  int dials = 0;
  int closes = 0;
};

// A connection to the peer; the peer outlives it.
class ScriptedConn : public net::Conn {
 public:
  explicit ScriptedConn(Peer& peer) : peer_(peer) {}

  net::IoResult Read(char* buf, std::size_t len) override {
    if (peer_.script.empty()) return {0, net::EOFError()};
    const std::size_t n = std::min({len, peer_.chunk, peer_.script.size()});
    std::memcpy(buf, peer_.script.data(), n);
    peer_.script.remove_prefix(n);
    return {n, {}};
  }
  net::IoResult Write(const char* buf, std::size_t len) override {
    peer_.written.append(buf, len);
    return {len, {}};
  }
  Error Close() override {
    ++peer_.closes;
    return {};
  }
  std::string LocalAddr() const override { return "127.0.0.1:40000"; }
  std::string RemoteAddr() const override { return "127.0.0.1:1080"; }
  Error SetDeadline(net::Deadline) override { return {}; }
  Error SetReadDeadline(net::Deadline) override { return {}; }
  Error SetWriteDeadline(net::Deadline) override { return {}; }
  int Fd() const override { return -1; }

 private:
  Peer& peer_;
};

class ScriptedDialer : public net::Dialer {
 public:
  explicit ScriptedDialer(Peer& peer) : peer_(peer) {}
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context*, std::string_view,
                                                 std::string_view) override {
    ++peer_.dials;
    return {std::make_unique<ScriptedConn>(peer_), {}};
  }

 private:
  Peer& peer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string_view script = fuzz::Text(data + 1, size - 1);
  const bool auth = options & 1;
  const char* destinations[] = {"db.example.com:27017", "192.0.2.7:443", "[2001:db8::7]:8443",
                                "db.example.com:27017"};
  const char* destination = destinations[(options >> 1) & 3];

  Peer peer;
  peer.script = script;
  peer.chunk = 1u + (options >> 3);
  xnet::proxy::Socks5 socks(auth ? "user" : "", auth ? "secret" : "", "tcp", "127.0.0.1:1080",
                            std::make_shared<ScriptedDialer>(peer), std::chrono::seconds(5));
  auto [conn, err] = socks.Dial("tcp", destination);
  Check(peer.dials == 1, "the proxy is dialed once");
  if (err) {
    Check(conn == nullptr && peer.closes == 1, "a failed dial closes the connection once");
    return 0;
  }
  Check(conn != nullptr && peer.closes == 0, "a dial that succeeds hands over the connection");
  const std::string_view greeting =
      auth ? std::string_view("\x05\x02\x00\x02", 4) : std::string_view("\x05\x01\x00", 3);
  Check(peer.written.starts_with(greeting), "the greeting offers the methods of the dialer");
  Check(script.size() >= 2 && script[0] == 5 && (script[1] == 0 || (auth && script[1] == 2)),
        "the proxy chose a method that was offered");
  return 0;
}
