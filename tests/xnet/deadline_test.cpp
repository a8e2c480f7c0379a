// A deadline that cannot be set must not leave a connection without its limit: the SOCKS5
// handshake fails its dial, and a ToConn fails the read or write it was set for.
#include <gtest/gtest.h>

#include <string>

#include "xnet/proxy/socks5.h"
#include "xnet/to_conn.h"

namespace zt::xnet {
namespace {

using namespace std::chrono_literals;

// A connection that replays scripted bytes and refuses the deadlines it is told to refuse.
class ScriptedConn final : public net::Conn {
 public:
  struct Shared {
    std::string input;          // what reads return, then the end of the stream
    int refuseSetDeadline = 0;  // the nth call of SetDeadline fails (1: the first); 0: none
    bool refuseReadDeadline = false, refuseWriteDeadline = false;
    int setDeadlineCalls = 0, reads = 0, writes = 0;
    bool closed = false;
  };
  explicit ScriptedConn(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  net::IoResult Read(char* buf, std::size_t len) override {
    ++s_->reads;
    if (s_->input.empty()) return {0, net::EOFError(), false};
    const std::size_t n = std::min(len, s_->input.size());
    s_->input.copy(buf, n);
    s_->input.erase(0, n);
    return {n, {}, false};
  }
  net::IoResult Write(const char*, std::size_t len) override {
    ++s_->writes;
    return {len, {}, false};
  }
  Error Close() override {
    s_->closed = true;
    return {};
  }
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:2"; }
  Error SetDeadline(net::Deadline) override {
    if (++s_->setDeadlineCalls == s_->refuseSetDeadline) return Error("set deadline: refused");
    return {};
  }
  Error SetReadDeadline(net::Deadline) override {
    return s_->refuseReadDeadline ? Error("set read deadline: refused") : Error();
  }
  Error SetWriteDeadline(net::Deadline) override {
    return s_->refuseWriteDeadline ? Error("set write deadline: refused") : Error();
  }
  int Fd() const override { return -1; }

 private:
  std::shared_ptr<Shared> s_;
};

// Hands out one ScriptedConn on the shared script.
class ScriptedDialer final : public net::Dialer {
 public:
  explicit ScriptedDialer(std::shared_ptr<ScriptedConn::Shared> s) : s_(std::move(s)) {}
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context*, std::string_view,
                                                 std::string_view) override {
    return {std::make_unique<ScriptedConn>(s_), {}};
  }

 private:
  std::shared_ptr<ScriptedConn::Shared> s_;
};

// The replies of a proxy that accepts: no authentication, then success with an IPv4 address.
const std::string kAccepting = std::string("\x05\x00", 2) + std::string("\x05\x00\x00\x01", 4) +
                               std::string("\x7f\x00\x00\x01\x00\x50", 6);

TEST(DeadlineTest, Socks5DialFailsWhenItsLimitCannotBeSetOrLifted) {
  struct Case {
    const char* name;
    int refuseSetDeadline;  // which call of SetDeadline fails; 0: none
    bool handshake;         // whether the handshake takes place
  };
  const Case cases[] = {
      {"the handshake's limit cannot be set", 1, false},
      {"the limit cannot be lifted after the handshake", 2, true},
      {"both go through", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<ScriptedConn::Shared>();
    s->input = kAccepting;
    s->refuseSetDeadline = c.refuseSetDeadline;
    proxy::Socks5 socks("", "", "tcp", "127.0.0.1:1080", std::make_shared<ScriptedDialer>(s), 2s);
    auto [conn, err] = socks.Dial("tcp", "127.0.0.1:80");
    EXPECT_EQ(s->writes > 0, c.handshake);
    if (c.refuseSetDeadline == 0) {
      EXPECT_FALSE(err) << err.message();
      EXPECT_NE(conn, nullptr);
      EXPECT_FALSE(s->closed);
      continue;
    }
    EXPECT_EQ(conn, nullptr) << "no connection without its limit, nor with the handshake's";
    EXPECT_EQ(err.message(), "set deadline: refused");
    EXPECT_TRUE(s->closed);
  }
}

TEST(DeadlineTest, ToConnFailsAReadOrWriteWhoseLimitCannotBeSet) {
  auto s = std::make_shared<ScriptedConn::Shared>();
  s->input = "abc";
  s->refuseReadDeadline = true;
  s->refuseWriteDeadline = true;
  countNewConnection();  // as Dial does, so that closing the ToConn below keeps the count
  ToConn conn(std::make_unique<ScriptedConn>(s), "{conn:test}", 5s);
  char buf[3];
  net::IoResult r = conn.Read(buf, sizeof buf);
  EXPECT_EQ(r.n, 0u);
  EXPECT_EQ(r.err.message(), "set read deadline: refused");
  EXPECT_EQ(s->reads, 0) << "no read without its limit";
  net::IoResult w = conn.Write("x", 1);
  EXPECT_EQ(w.err.message(), "set write deadline: refused");
  EXPECT_EQ(s->writes, 0) << "no write without its limit";

  s->refuseReadDeadline = false;
  r = conn.Read(buf, sizeof buf);
  EXPECT_FALSE(r.err) << "set the next time it is tried, the limit lets the read go on";
  EXPECT_EQ(r.n, 3u);
  EXPECT_FALSE(conn.Close());
}

}  // namespace
}  // namespace zt::xnet
