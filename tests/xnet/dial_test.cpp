#include "xnet/dial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "platform/http/client.h"
#include "testing/peers/http_server.h"
#include "testing/peers/tcp_server.h"
#include "tests/xnet/log_capture.h"
#include "xnet/log_transport.h"
#include "xnet/to_conn.h"

namespace zt::xnet {
namespace {

using namespace std::chrono_literals;

const std::string kPid = "pid[" + std::to_string(::getpid()) + "] ";

TEST(DialTest, FailureIsLoggedAtDebugLevel) {
  LogCapture logs(log::kDebug);
  int port;
  {
    peers::TcpServer gone([](peers::PeerConn&) {});
    port = gone.Port();
  }
  std::string addr = "127.0.0.1:" + std::to_string(port);
  http::Context ctx;
  EXPECT_TRUE(Dial(&ctx, "tcp", addr, 30s, 0s).err);
  TimeoutCapableDialer d(1500ms);
  EXPECT_TRUE(d.Dial("tcp", addr).err);
  ctx.Cancel(Error("context canceled"));
  EXPECT_EQ(Dial(&ctx, "tcp", addr, 30s, 0s).err.message(), "context canceled");
  EXPECT_EQ(
      logs.Lines(),
      (std::vector<std::string>{
          "[DEBUG] " + kPid + "Dial(true, tcp, " + addr + ", 30s, 0s) failed: dial tcp " + addr +
              ": connect: connection refused",
          "[DEBUG] " + kPid + "Dial(false, tcp, " + addr + ", 1.5s, 0s) failed: dial tcp " + addr +
              ": connect: connection refused",
          "[DEBUG] " + kPid + "Dial(true, tcp, " + addr + ", 30s, 0s) failed: context canceled"}));
}

TEST(DialTest, WithoutReadWriteLimitTheConnectionIsNotWrapped) {
  peers::TcpServer server([](peers::PeerConn& c) { c.ReadSome(); });
  auto before = WrappedConnections();
  auto [conn, err] = Dial(nullptr, "tcp", server.Addr(), 1s, 0s);
  ASSERT_FALSE(err);
  EXPECT_EQ(dynamic_cast<ToConn*>(conn.get()), nullptr);
  EXPECT_EQ(WrappedConnections(), before);
}

TEST(ToConnTest, ReadTimeoutClosesTheConnectionOnce) {
  LogCapture logs(log::kDebug);
  peers::TcpServer silent([](peers::PeerConn& c) {
    while (!c.ReadSome().empty()) {
    }
  });
  auto openBefore = OpenConnections();
  auto [conn, err] = Dial(nullptr, "tcp", silent.Addr(), 1s, 40ms);
  ASSERT_FALSE(err);
  ASSERT_NE(dynamic_cast<ToConn*>(conn.get()), nullptr);
  EXPECT_EQ(OpenConnections(), openBefore + 1);
  EXPECT_FALSE(conn->SetDeadline(std::chrono::steady_clock::now())) << "ignored";
  EXPECT_FALSE(conn->Write("x", 1).err);

  char b;
  auto start = std::chrono::steady_clock::now();
  net::IoResult r = conn->Read(&b, 1);
  EXPECT_TRUE(r.timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
  EXPECT_TRUE(r.err.message().ends_with("i/o timeout")) << r.err.message();
  EXPECT_EQ(OpenConnections(), openBefore);
  EXPECT_TRUE(conn->Close()) << "closed by the time-out: closing again fails";
  EXPECT_EQ(OpenConnections(), openBefore);

  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const std::string head =
      R"(\{conn:\d+ \(\d{14}(\.\d{1,2})?\) addr:)" + silent.Addr() + R"( tout:40ms\})";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[DEBUG\] pid\[\d+\] )" + head + R"( dial; \d+ open)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(\[INFO\] pid\[\d+\] )" + head +
                                                    R"( read timeout, closing; \d+ open)")))
      << lines[1];
}

TEST(ToConnTest, CloseAndDropCountDown) {
  LogCapture logs(log::kDebug);
  peers::TcpServer server([](peers::PeerConn& c) { c.ReadSome(); });
  auto openBefore = OpenConnections();
  {
    auto [dropped, err] = Dial(nullptr, "tcp", server.Addr(), 1s, 5s);
    ASSERT_FALSE(err);
    EXPECT_EQ(OpenConnections(), openBefore + 1);
  }
  EXPECT_EQ(OpenConnections(), openBefore) << "a dropped connection is closed";
  auto [conn, err] = Dial(nullptr, "tcp", server.Addr(), 1s, 5s);
  ASSERT_FALSE(err);
  EXPECT_FALSE(conn->Close());
  EXPECT_TRUE(conn->Close());
  EXPECT_EQ(OpenConnections(), openBefore);
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].ends_with("tout:5s} close; " + std::to_string(openBefore) + " open"))
      << lines[1];
}

TEST(LogTransportTest, ClientTimeLimitLogsBothCancellationWarnings) {
  LogCapture logs(log::kInfo);
  peers::HttpServer slow([](const peers::ServerRequest&) {
    return peers::ServerResponse{200, "OK", {}, "late", 300ms};
  });
  http::TransportOptions o;
  o.dialer = std::make_shared<TimeoutCapableDialer>(1s);
  auto t = std::make_shared<LogTransport>(std::make_shared<http::Transport>(std::move(o)));
  http::ClientOptions co;
  co.transport = t;
  co.timeout = 30ms;
  http::Client c(std::move(co));
  auto [req, rerr] = http::NewRequest("GET", "http://" + slow.Addr() + "/v2/x?a=b");
  auto [resp, err] = c.Do(req);
  EXPECT_TRUE(err.message().ends_with("(Client.Timeout exceeded while awaiting headers)"));
  auto lines = logs.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[WARN] " + kPid + R"(Cancelling request with uri "/v2/x?a=b")");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\[WARN\] pid\[\d+\] Request with uri "/v2/x\?a=b" successfully )"
                           R"(cancelled after [0-9.]+(ns|µs|ms|s))")))
      << lines[1];
}

}  // namespace
}  // namespace zt::xnet
