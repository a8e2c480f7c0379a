/*
 * Dials local peers through the plain dial function and the dialer object, and checks the
 * resulting connections, their log lines and the cancellation warnings of the logging transport. A
 * nonzero read/write limit makes a dial return a wrapped connection, which is counted as open and
 * logs its dial, time-out and close; a limit of zero gives a plain one. The counters and the
 * default limit are shared by the whole process, so tests compare counts with a value taken
 * beforehand and put the limit back. Log capture starts before the first dial, so that no line is
 * missed.
 */
#include "xnet/dial.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "platform/http/client.h"
#include "platform/text/text.h"
#include "testing/logcapture/log_capture.h"
#include "testing/peers/http_server.h"
#include "testing/peers/tcp_server.h"
#include "xnet/log_transport.h"
#include "xnet/to_conn.h"

namespace zt::xnet {
namespace {

using namespace std::chrono_literals;

const std::string kPid = "pid[" + std::to_string(::getpid()) + "] ";

// The check for empty is needed because all_of is true for an empty range; without it a missing
// connection number or open count would pass.
bool digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(c); });
}

// True when line is prefix, "{conn:N (yyyymmddhhmmss[.f[f]]) addr:<addr> tout:<tout>} ", then
// rest and "<n> open".
bool matchesHead(std::string_view line, std::string_view prefix, std::string_view addr,
                 std::string_view tout, std::string_view rest) {
  // The view is consumed from the front, and each part is checked before it is removed, because
  // remove_prefix past the end is undefined.
  if (!line.starts_with(prefix)) return false;
  line.remove_prefix(prefix.size());
  if (!line.starts_with("{conn:")) return false;
  line.remove_prefix(6);
  auto sp = line.find(" (");
  if (sp == std::string_view::npos || !digits(line.substr(0, sp))) return false;
  line.remove_prefix(sp + 2);
  auto close = line.find(')');
  if (close == std::string_view::npos) return false;
  std::string_view stamp = line.substr(0, close);
  std::string_view frac = stamp.size() > 14 ? stamp.substr(14) : "";
  // The size limit of 3 includes the dot: 14 digits may be followed by ".5" or ".07", but not by
  // ".070", nor by a lone dot, which leaves digits() an empty string.
  if (stamp.size() < 14 || !digits(stamp.substr(0, 14)) ||
      (!frac.empty() && (frac[0] != '.' || frac.size() > 3 || !digits(frac.substr(1))))) {
    return false;
  }
  // The closing parenthesis stays in the view, since the next expected piece begins with it.
  line.remove_prefix(close);
  std::string mid = ") addr:" + std::string(addr) + " tout:" + std::string(tout) + "} ";
  if (!line.starts_with(mid)) return false;
  line.remove_prefix(mid.size());
  if (!line.starts_with(rest) || !line.ends_with(" open")) return false;
  line.remove_prefix(rest.size());
  // The 5 is the length of " open": "3 open" leaves "3". If the count is missing, only "open"
  // remains, the subtraction wraps, and substr returns the whole word, which is not a number.
  return digits(line.substr(0, line.size() - 5));
}

TEST(DialTest, FailureIsLoggedAtDebugLevel) {
  testing::LogCapture logs(log::kDebug);
  int port;
  {
    // A server that lives only for this block yields a port on which nothing listens any more, so
    // the dials below are refused.
    peers::TcpServer gone([](peers::PeerConn&) {});
    port = gone.Port();
  }
  std::string addr = "127.0.0.1:" + std::to_string(port);
  runtime::Context ctx;
  EXPECT_TRUE(Dial(&ctx, "tcp", addr, 30s, 0s).err);
  TimeoutCapableDialer d(1500ms);
  EXPECT_TRUE(d.Dial("tcp", addr).err);
  // Cancelled only after the two refused dials, so the third fails with the context's own message,
  // without a "dial tcp" prefix.
  ctx.Cancel(Error("context canceled"));
  EXPECT_EQ(Dial(&ctx, "tcp", addr, 30s, 0s).err.message(), "context canceled");
  // The first value in each line tells whether a context was passed: the dialer's call without one
  // logs false, and its 1500ms shows as 1.5s.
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

// The dialer is built before the limit changes, so the second dial is wrapped only if the limit is
// looked up at each dial.
TEST(DialTest, TheDialerFollowsTheProcessWideReadWriteLimit) {
  peers::TcpServer server([](peers::PeerConn& c) { c.ReadSome(); });
  TimeoutCapableDialer d(1s);
  auto [plain, err] = d.Dial("tcp", server.Addr());
  ASSERT_FALSE(err);
  EXPECT_EQ(dynamic_cast<ToConn*>(plain.get()), nullptr);
  SetReadWriteTimeout(5s);
  auto [wrapped, werr] = d.Dial("tcp", server.Addr());
  // Reset before the assertion, which returns from the test on failure and would otherwise leave
  // the limit set for later tests.
  SetReadWriteTimeout(0s);
  ASSERT_FALSE(werr);
  EXPECT_NE(dynamic_cast<ToConn*>(wrapped.get()), nullptr) << "a later change applies";
}

TEST(ToConnTest, ReadTimeoutClosesTheConnectionOnce) {
  testing::LogCapture logs(log::kDebug);
  peers::TcpServer silent([](peers::PeerConn& c) {
    while (!c.ReadSome().empty()) {
    }
  });
  auto openBefore = OpenConnections();
  auto [conn, err] = Dial(nullptr, "tcp", silent.Addr(), 1s, 40ms);
  ASSERT_FALSE(err);
  ASSERT_NE(dynamic_cast<ToConn*>(conn.get()), nullptr);
  EXPECT_EQ(OpenConnections(), openBefore + 1);
  // If this deadline took effect, the read below would end at once and miss its 35ms minimum.
  EXPECT_FALSE(conn->SetDeadline(std::chrono::steady_clock::now())) << "ignored";
  EXPECT_FALSE(conn->Write("x", 1).err);

  char b;
  auto start = std::chrono::steady_clock::now();
  net::IoResult r = conn->Read(&b, 1);
  EXPECT_TRUE(r.timeout);
  // Five milliseconds less than the 40ms limit, as slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 35ms);
  EXPECT_TRUE(r.err.message().ends_with("i/o timeout")) << r.err.message();
  // The count has already dropped before Close is called, so the timed-out read itself closed the
  // connection. The failing Close that follows must not lower it again.
  EXPECT_EQ(OpenConnections(), openBefore);
  EXPECT_TRUE(conn->Close()) << "closed by the time-out: closing again fails";
  EXPECT_EQ(OpenConnections(), openBefore);

  auto lines = logs.Lines();
  // Two lines, for the dial and the time-out: the failed Close adds none.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(matchesHead(lines[0], "[DEBUG] " + kPid, silent.Addr(), "40ms", "dial; "))
      << lines[0];
  EXPECT_TRUE(
      matchesHead(lines[1], "[INFO] " + kPid, silent.Addr(), "40ms", "read timeout, closing; "))
      << lines[1];
}

TEST(ToConnTest, CloseAndDropCountDown) {
  testing::LogCapture logs(log::kDebug);
  peers::TcpServer server([](peers::PeerConn& c) { c.ReadSome(); });
  auto openBefore = OpenConnections();
  {
    // The block ends the connection's life without a Close, so its destructor has to do the
    // closing and the counting.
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
  // Dial and close for each of the two connections; the second Close on the same one logs nothing.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[1].ends_with("tout:5s} close; " + std::to_string(openBefore) + " open"))
      << lines[1];
}

// The server takes 300ms and the client allows 30ms, so the client's limit ends the request, well
// before the dialer's 1s could matter.
TEST(LogTransportTest, ClientTimeLimitLogsBothCancellationWarnings) {
  testing::LogCapture logs(log::kInfo);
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
  auto lines = logs.LinesAtLeast(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[WARN] " + kPid + R"(Cancelling request with uri "/v2/x?a=b")");
  const std::string done = "[WARN] " + kPid +
                           R"(Request with uri "/v2/x?a=b" successfully )"
                           "cancelled after ";
  // The time taken varies from run to run, so only the text before it is compared, and the rest
  // must parse as a duration.
  ASSERT_TRUE(lines[1].starts_with(done)) << lines[1];
  EXPECT_FALSE(text::ParseDuration(lines[1].substr(done.size())).err) << lines[1];
}

}  // namespace
}  // namespace zt::xnet
