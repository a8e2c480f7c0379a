#include <gtest/gtest.h>

#include <thread>

#include "platform/net/address.h"
#include "platform/net/resolver.h"
#include "platform/net/tcp.h"
#include "platform/runtime/timer.h"
#include "testing/peers/silent.h"
#include "testing/peers/tcp_server.h"

namespace zt::net {
namespace {

using namespace std::chrono_literals;

TEST(AddressTest, SplitHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* err;
  };
  const Case cases[] = {
      {"example.com:443", "example.com", "443", ""},
      {"[::ffff:10.1.2.3]:443", "::ffff:10.1.2.3", "443", ""},
      {"host:", "host", "", ""},
      {"example.com", "", "", "address example.com: missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]:80:90", "", "", "address [::1]:80:90: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a]b:80", "", "", "address a]b:80: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto [hp, err] = SplitHostPort(c.in);
    EXPECT_EQ(err.message(), c.err) << c.in;
    EXPECT_EQ(hp.host, c.host) << c.in;
    EXPECT_EQ(hp.port, c.port) << c.in;
  }
  EXPECT_EQ(JoinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(JoinHostPort("a.b", "80"), "a.b:80");
}

TEST(AddressTest, IpsAndNetworks) {
  auto mapped = Ip::Parse("::ffff:10.1.2.3");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->To4(), (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
  EXPECT_EQ(mapped, Ip::Parse("10.1.2.3"));
  EXPECT_FALSE(Ip::Parse("2001:db8::1")->To4());
  EXPECT_FALSE(Ip::Parse("example.com"));
  EXPECT_FALSE(Ip::Parse("10.1.2"));
  EXPECT_TRUE(Ip::Parse("127.9.9.9")->IsLoopback());
  EXPECT_TRUE(Ip::Parse("::1")->IsLoopback());

  auto [ten, err] = IpNet::Parse("10.0.0.0/8");
  ASSERT_FALSE(err);
  EXPECT_TRUE(ten.Contains(*Ip::Parse("10.255.0.1")));
  EXPECT_FALSE(ten.Contains(*Ip::Parse("11.0.0.1")));
  EXPECT_FALSE(ten.Contains(*Ip::Parse("::a00:1"))) << "an IPv6 address is not in an IPv4 net";
  auto [v6, err6] = IpNet::Parse("2001:db8::/32");
  ASSERT_FALSE(err6);
  EXPECT_TRUE(v6.Contains(*Ip::Parse("2001:db8:ffff::1")));
  EXPECT_FALSE(v6.Contains(*Ip::Parse("2001:db9::1")));
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "10.0.0.0/x", "host/8", "10.0.0.0/08"}) {
    EXPECT_EQ(IpNet::Parse(bad).err.message(), std::string("invalid CIDR address: ") + bad);
  }
}

TEST(TcpTest, DialsReadsAndWrites) {
  peers::TcpServer echo([](peers::PeerConn& c) {
    std::string s;
    while (!(s = c.ReadSome()).empty()) c.Write(s);
  });
  auto [conn, err] = DialTcp(nullptr, "tcp", echo.Addr(), 1s, 23s);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(conn->RemoteAddr(), echo.Addr());
  ASSERT_FALSE(conn->Write("hello", 5).err);
  char buf[5];
  IoResult r = ReadFull(*conn, buf, 5);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_FALSE(conn->Close());
  EXPECT_NE(conn->Close().message().find("use of closed network connection"), std::string::npos);
  EXPECT_EQ(conn->Fd(), -1);
}

TEST(TcpTest, ReadFullTellsEofFromUnexpectedEof) {
  peers::TcpServer three([](peers::PeerConn& c) { c.Write("abc"); });
  char buf[8];
  auto [c1, e1] = DialTcp(nullptr, "tcp", three.Addr(), 1s, 0s);
  ASSERT_FALSE(e1);
  IoResult r = ReadFull(*c1, buf, 8);
  EXPECT_EQ(r.n, 3u);
  EXPECT_EQ(r.err.message(), "unexpected EOF");
  EXPECT_FALSE(IsEOF(r.err)) << "a stream cut short is a failure";
  r = ReadFull(*c1, buf, 1);
  EXPECT_EQ(r.err.message(), "EOF");
  EXPECT_TRUE(IsEOF(r.err));
}

TEST(ConnTest, EndOfStreamIsTestedByItsKindNotItsText) {
  EXPECT_TRUE(IsEOF(EOFError()));
  EXPECT_EQ(EOFError().message(), "EOF");
  EXPECT_FALSE(IsEOF(Error("EOF"))) << "a peer's text that happens to read EOF is no end";
  EXPECT_FALSE(IsEOF(Error()));
}

TEST(TcpTest, ReadDeadlineReportsTimeout) {
  peers::TcpServer silent([](peers::PeerConn& c) { c.ReadSome(); });
  auto [conn, err] = DialTcp(nullptr, "tcp", silent.Addr(), 1s, 0s);
  ASSERT_FALSE(err);
  ASSERT_FALSE(conn->SetReadDeadline(std::chrono::steady_clock::now() + 20ms));
  char b;
  IoResult r = conn->Read(&b, 1);
  EXPECT_TRUE(r.timeout);
  EXPECT_EQ(r.err.message(),
            "read tcp " + conn->LocalAddr() + "->" + conn->RemoteAddr() + ": i/o timeout");
  EXPECT_FALSE(conn->Close()) << "a timeout leaves the connection open";
}

TEST(TcpTest, DialErrors) {
  int closedPort;
  {
    peers::TcpServer gone([](peers::PeerConn&) {});
    closedPort = gone.Port();
  }
  std::string addr = "127.0.0.1:" + std::to_string(closedPort);
  EXPECT_EQ(DialTcp(nullptr, "tcp", addr, 1s, 0s).err.message(),
            "dial tcp " + addr + ": connect: connection refused");
  EXPECT_EQ(DialTcp(nullptr, "udp", addr, 1s, 0s).err.message(), "dial udp: unknown network udp");
  EXPECT_EQ(DialTcp(nullptr, "tcp", "nohost", 1s, 0s).err.message(),
            "dial tcp: address nohost: missing port in address");
  EXPECT_EQ(DialTcp(nullptr, "tcp", "no-such-host.invalid:80", 1s, 0s).err.message(),
            "dial tcp: lookup no-such-host.invalid: no such host");
}

// Points the resolver at other name servers while it lives.
class NameServers {
 public:
  explicit NameServers(const std::string& servers) { detail::SetNameServers(servers); }
  ~NameServers() { detail::SetNameServers(""); }
};

TEST(TcpTest, NameResolutionEndsWithinTheDialLimit) {
  peers::SilentDns dns;
  NameServers use(dns.Addr());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DialTcp(nullptr, "tcp", "hang.test:80", 50ms, 0s).err.message(),
            "dial tcp: lookup hang.test: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s)
      << "the limit, not the resolver's retries";

  // /etc/hosts is read without asking a name server.
  peers::TcpServer server([](peers::PeerConn& c) { c.ReadSome(); });
  auto [conn, err] = DialTcp(nullptr, "tcp4", "localhost:" + std::to_string(server.Port()), 5s, 0s);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(conn->RemoteAddr(), server.Addr());
}

TEST(TcpTest, CancellingEndsADialAtOnce) {
  peers::SilentDns dns;
  NameServers use(dns.Addr());
  peers::SilentListener full;
  const std::pair<const char*, std::string> cases[] = {
      {"while resolving", "hang.test:80"},
      {"while connecting", full.Addr()},
  };
  for (const auto& [step, address] : cases) {
    runtime::Context ctx;
    runtime::AfterFunc cancel(20ms, [&ctx] { ctx.Cancel(Error("context canceled")); });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DialTcp(&ctx, "tcp", address, 20s, 0s).err.message(), "context canceled") << step;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << step << ": not the dial limit";
  }
  runtime::Context cancelled;
  cancelled.Cancel(Error("gone"));
  EXPECT_EQ(DialTcp(&cancelled, "tcp", full.Addr(), 20s, 0s).err.message(), "gone");
}

}  // namespace
}  // namespace zt::net
