/*
 * Runs the Socks5 dialer over local TCP connections, against a real proxy and against a scripted
 * peer that gives prepared replies and keeps the bytes it was sent. The handshake goes from
 * greeting through optional username and password to CONNECT, after which the connection is a
 * plain pipe that echo() tries out. Requests are compared byte for byte and failures by their
 * error text. A peer with an empty script completes the handshake and then echoes.
 */
#include "xnet/proxy/socks5.h"

#include <gtest/gtest.h>

#include "platform/runtime/timer.h"
#include "testing/peers/proxies.h"
#include "testing/peers/socks5_peer.h"
#include "testing/peers/tcp_server.h"

namespace zt::xnet::proxy {
namespace {

using namespace std::chrono_literals;
using peers::Socks5Peer;
using peers::Socks5Script;

// This dialer reaches the proxy itself, never the destination.
std::shared_ptr<net::Dialer> tcp() { return std::make_shared<net::TcpDialer>(1s, 0s); }

// An empty user means that only the method without authentication is offered, whatever the
// password. The limit bounds the handshake, not the later use of the connection by echo().
Socks5 through(const std::string& proxy, std::string user = "", std::string password = "",
               net::Duration limit = 2s) {
  return Socks5(std::move(user), std::move(password), "tcp", proxy, tcp(), limit);
}

// Sends a line through the connection and reads it back from the echoing destination.
std::string echo(net::Conn& c) {
  c.Write("ping", 4);
  char buf[4];
  // TCP may deliver the four bytes in pieces, so a single read would not be enough.
  net::IoResult r = net::ReadFull(c, buf, 4);
  return r.err ? r.err.message() : std::string(buf, 4);
}

// Takes numbers because the messages contain zero bytes, which would cut short a string built from
// a plain literal.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += static_cast<char>(x);
  return s;
}

peers::TcpServer echoServer() {
  return peers::TcpServer([](peers::PeerConn& c) {
    std::string s;
    while (!(s = c.ReadSome()).empty()) c.Write(s);
  });
}

TEST(Socks5Test, ConnectsThroughARealProxy) {
  peers::Microsocks proxy;
  auto dest = echoServer();
  // The Socks5 is a temporary that is gone after this statement, so the connection returned has to
  // work without it.
  auto [conn, err] = through(proxy.Addr()).Dial("tcp", dest.Addr());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(echo(*conn), "ping");
  // A name is resolved by the proxy.
  auto [named, nerr] =
      through(proxy.Addr()).Dial("tcp4", "localhost:" + std::to_string(dest.Port()));
  ASSERT_FALSE(nerr) << nerr.message();
  EXPECT_EQ(echo(*named), "ping");
}

TEST(Socks5Test, UsernameAndPasswordWithARealProxy) {
  peers::Microsocks proxy("zt", "s3cret");
  auto dest = echoServer();
  auto [conn, err] = through(proxy.Addr(), "zt", "s3cret").Dial("tcp", dest.Addr());
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(echo(*conn), "ping");
  EXPECT_EQ(through(proxy.Addr(), "zt", "wrong").Dial("tcp", dest.Addr()).err.message(),
            "proxy: SOCKS5 proxy at " + proxy.Addr() + " rejected username/password");
  // Without a user the proxy finds no acceptable method, which gives the same message as the
  // scripted "method 255" below. A wrong password fails one step later and is reported
  // differently.
  EXPECT_EQ(through(proxy.Addr()).Dial("tcp", dest.Addr()).err.message(),
            "proxy: SOCKS5 proxy at " + proxy.Addr() + " requires authentication");
}

TEST(Socks5Test, SendsTheDestinationInItsAddressType) {
  struct Case {
    const char* dest;
    std::string request;
  };
  // Bytes 5, 1, 0 are followed by the address type: 1 for IPv4, 4 for IPv6, 3 for a name preceded
  // by its length (15 for api.example.com). The port ends the request, high byte first: 443 is 1,
  // 0xbb and 8080 is 0x1f, 0x90. The IPv4-mapped address has to go out as plain IPv4.
  const Case cases[] = {
      {"[::ffff:10.1.2.3]:443", bytes({5, 1, 0, 1, 10, 1, 2, 3, 1, 0xbb})},
      {"10.1.2.3:80", bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80})},
      {"[2001:db8::1]:8080",
       bytes({5, 1, 0, 4, 0x20, 1, 0xd, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1f, 0x90})},
      {"api.example.com:443", bytes({5, 1, 0, 3, 15}) + "api.example.com" + bytes({1, 0xbb})},
  };
  for (const Case& c : cases) {
    Socks5Peer peer({});
    auto [conn, err] = through(peer.Addr()).Dial("tcp", c.dest);
    ASSERT_FALSE(err) << c.dest << ": " << err.message();
    EXPECT_EQ(echo(*conn), "ping");
    // The leading 5, 1, 0 is the greeting. The "ping" echoed before is absent, so Received()
    // covers the handshake only.
    EXPECT_EQ(peer.Received(), bytes({5, 1, 0}) + c.request) << c.dest;
  }
}

TEST(Socks5Test, OffersAuthenticationOnlyWithAUser) {
  Socks5Peer peer({bytes({5, 2})});
  auto [conn, err] = through(peer.Addr(), "u", "pw").Dial("tcp", "1.2.3.4:80");
  ASSERT_FALSE(err) << err.message();
  // The greeting offers two methods, 0 and 2. Once the peer picks 2, the client sends version 1
  // and each text after its length: 4 + 2 + 1 + 1 + 2 = 10 bytes.
  EXPECT_EQ(peer.Received().substr(0, 10), bytes({5, 2, 0, 2, 1, 1}) + "u" + bytes({2}) + "pw");
}

TEST(Socks5Test, MisbehavingProxiesGiveTheirErrors) {
  struct Case {
    const char* name;
    Socks5Script script;
    std::string want;       // after "proxy: "; <A> stands for the proxy address
    std::string user = "";  // the dialer's; none offers no authentication
  };
  // The script's strings answer the greeting, the password step and CONNECT in that order, with ""
  // where the password step is skipped. A reply cut short ends in "EOF" if no byte of the expected
  // field came and in "unexpected EOF" if some did: "short address" has 2 of 4 bytes, "no port"
  // has 0 of 2. Version 72 is the letter H read as a number.
  const Case cases[] = {
      {"method 2 not offered",
       {bytes({5, 2})},
       "SOCKS5 proxy at <A> chose authentication method 2, which was not offered"},
      {"GSSAPI",
       {bytes({5, 1})},
       "SOCKS5 proxy at <A> chose authentication method 1, which was not offered",
       "u"},
      {"method 3",
       {bytes({5, 3})},
       "SOCKS5 proxy at <A> chose authentication method 3, which was not offered",
       "u"},
      {"auth reply version 5",
       {bytes({5, 2}), bytes({5, 0})},
       "SOCKS5 proxy at <A> has unexpected authentication version 5",
       "u"},
      {"connect reply version 4",
       {bytes({5, 0}), "", bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0})},
       "SOCKS5 proxy at <A> has unexpected version 4 in its connect reply"},
      {"method 255", {bytes({5, 0xff})}, "SOCKS5 proxy at <A> requires authentication"},
      {"wrong version", {"HT"}, "SOCKS5 proxy at <A> has unexpected version 72"},
      {"closes at once", {""}, "failed to read greeting from SOCKS5 proxy at <A>: EOF"},
      {"short greeting",
       {bytes({5})},
       "failed to read greeting from SOCKS5 proxy at <A>: unexpected EOF"},
      {"auth refused",
       {bytes({5, 2}), bytes({1, 1})},
       "SOCKS5 proxy at <A> rejected username/password",
       "u"},
      {"reply 5",
       {bytes({5, 0}), "", bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})},
       "SOCKS5 proxy at <A> failed to connect: connection refused"},
      {"reply 12",
       {bytes({5, 0}), "", bytes({5, 12, 0, 1, 0, 0, 0, 0, 0, 0})},
       "SOCKS5 proxy at <A> failed to connect: unknown error"},
      {"address type 7",
       {bytes({5, 0}), "", bytes({5, 0, 0, 7, 0, 0, 0, 0, 0, 0})},
       "got unknown address type 7 from SOCKS5 proxy at <A>"},
      {"short reply",
       {bytes({5, 0}), "", bytes({5, 0, 0})},
       "failed to read connect reply from SOCKS5 proxy at <A>: unexpected EOF"},
      {"short address",
       {bytes({5, 0}), "", bytes({5, 0, 0, 1, 127, 0})},
       "failed to read address from SOCKS5 proxy at <A>: unexpected EOF"},
      {"no domain length",
       {bytes({5, 0}), "", bytes({5, 0, 0, 3})},
       "failed to read domain length from SOCKS5 proxy at <A>: EOF"},
      {"no port",
       {bytes({5, 0}), "", bytes({5, 0, 0, 3, 1, 'x'})},
       "failed to read port from SOCKS5 proxy at <A>: EOF"},
  };
  for (const Case& c : cases) {
    Socks5Peer peer(c.script);
    std::string want = "proxy: " + c.want;
    // The address is filled in here because the peer's port is known only once it runs. Every
    // expected text must contain <A>, since replace throws when find returns npos.
    want.replace(want.find("<A>"), 3, peer.Addr());
    EXPECT_EQ(through(peer.Addr(), c.user, "pw").Dial("tcp", "example.com:443").err.message(), want)
        << c.name;
  }
}

TEST(Socks5Test, AStalledProxyFailsWithinTheLimit) {
  // The peer reads until the client closes and never answers, so only the limit can end the dial.
  peers::TcpServer stall([](peers::PeerConn& c) {
    while (!c.ReadSome().empty()) {
    }
  });
  auto [conn, err] = through(stall.Addr(), "", "", 30ms).Dial("tcp", "example.com:443");
  // Only the start and the end of the message are compared, as the part between varies from run to
  // run with the connection's addresses.
  EXPECT_EQ(
      err.message().rfind(
          "proxy: failed to read greeting from SOCKS5 proxy at " + stall.Addr() + ": read tcp ", 0),
      0u)
      << err.message();
  EXPECT_TRUE(err.message().ends_with(": i/o timeout")) << err.message();
}

TEST(Socks5Test, CancellingEndsTheHandshakeAtOnce) {
  Socks5Script holding;
  // The greeting is answered but the CONNECT request is left hanging, so the cancellation falls in
  // the middle of the handshake.
  holding.holdsConnect = true;
  Socks5Peer peer(holding);
  runtime::Context ctx;
  // Declared after ctx and therefore destroyed before it, which matters because the callback holds
  // a reference to ctx.
  runtime::AfterFunc cancel(20ms, [&ctx] { ctx.Cancel(Error("context canceled")); });
  auto start = std::chrono::steady_clock::now();
  auto [conn, err] = through(peer.Addr(), "", "", 20s).DialContext(&ctx, "tcp", "example.com:443");
  // The caller gets the very error passed to Cancel, without a "proxy: " prefix and not as a
  // timeout.
  EXPECT_EQ(err.message(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "not the handshake limit";
}

TEST(Socks5Test, BadDestinationsFail) {
  Socks5Peer peer({});
  EXPECT_EQ(through(peer.Addr()).Dial("udp", "a:1").err.message(),
            "proxy: no support for SOCKS5 proxy connections of type udp");
  EXPECT_EQ(peer.Connections(), 0) << "nothing is dialled for another network";

  EXPECT_EQ(through(peer.Addr()).Dial("tcp", "a:0").err.message(),
            "proxy: port number out of range: 0");
  EXPECT_EQ(through(peer.Addr()).Dial("tcp", "a:65536").err.message(),
            "proxy: port number out of range: 65536");
  EXPECT_EQ(through(peer.Addr()).Dial("tcp", "a:http").err.message(),
            "proxy: failed to parse port number: http");
  EXPECT_EQ(through(peer.Addr()).Dial("tcp", "nocolon").err.message(),
            "address nocolon: missing port in address");

  Socks5Peer named({});
  // The length of a name travels in one byte, so 255 is the longest that fits and 256 is the first
  // to fail.
  std::string longName(256, 'a');
  EXPECT_EQ(through(named.Addr()).Dial("tcp", longName + ":443").err.message(),
            "proxy: destination hostname too long: " + longName);
  // The greeting has already gone out when the length is checked, so these three bytes are
  // expected.
  EXPECT_EQ(named.Received(), bytes({5, 1, 0})) << "no part of the CONNECT request is sent";

  // When the proxy itself cannot be reached, the forward dialer's error starts the message, with
  // no "proxy: " before it. The test needs local port 1 to be closed.
  EXPECT_TRUE(through("127.0.0.1:1").Dial("tcp", "a:1").err.message().starts_with("dial tcp"));
}

}  // namespace
}  // namespace zt::xnet::proxy
