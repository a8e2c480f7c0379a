#include "platform/http/transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/net/address.h"
#include "platform/net/tcp.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"
#include "testing/peers/http_server.h"
#include "testing/peers/process.h"
#include "testing/peers/proxies.h"
#include "testing/peers/recording_server.h"
#include "testing/peers/test_ca.h"
#include "testing/poll/eventually.h"

namespace zt::http {
namespace {

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::RecordingServer;
using peers::ServerRequest;
using peers::ServerResponse;

// A connection that counts its closes.
class CountingConn final : public net::Conn {
 public:
  CountingConn(std::unique_ptr<net::Conn> c, std::atomic<int>& closes)
      : c_(std::move(c)), closes_(closes) {}
  net::IoResult Read(char* b, std::size_t n) override { return c_->Read(b, n); }
  net::IoResult Write(const char* b, std::size_t n) override { return c_->Write(b, n); }
  Error Close() override {
    closes_++;
    return c_->Close();
  }
  std::string LocalAddr() const override { return c_->LocalAddr(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }
  Error SetDeadline(net::Deadline d) override { return c_->SetDeadline(d); }
  Error SetReadDeadline(net::Deadline d) override { return c_->SetReadDeadline(d); }
  Error SetWriteDeadline(net::Deadline d) override { return c_->SetWriteDeadline(d); }
  int Fd() const override { return c_->Fd(); }

 private:
  std::unique_ptr<net::Conn> c_;
  std::atomic<int>& closes_;
};

// Records what it is asked to dial; dials for real unless told to fail.
class RecordingDialer final : public net::Dialer {
 public:
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context* ctx,
                                                 std::string_view network,
                                                 std::string_view address) override {
    {
      std::lock_guard lock(mu_);
      dialed_.push_back(std::string(network) + " " + std::string(address));
    }
    if (fail_) return {nullptr, Error("proxy: the dialer says no")};
    // Every name stands for 127.0.0.1, where the servers listen.
    auto [hp, splitErr] = net::SplitHostPort(address);
    if (splitErr) return {nullptr, splitErr};
    std::string host = net::Ip::Parse(hp.host) ? hp.host : "127.0.0.1";
    auto [c, err] = net::DialTcp(ctx, network, net::JoinHostPort(host, hp.port), 5s, 0s);
    if (err) return {nullptr, err};
    return {std::make_unique<CountingConn>(std::move(c), closes_), {}};
  }
  std::vector<std::string> Dialed() {
    std::lock_guard lock(mu_);
    return dialed_;
  }
  int Closes() const { return closes_.load(); }
  void Fail() { fail_ = true; }

 private:
  std::mutex mu_;
  std::vector<std::string> dialed_;
  std::atomic<int> closes_{0};
  std::atomic<bool> fail_{false};
};

struct Fixture : ::testing::Test {
  std::shared_ptr<RecordingDialer> dialer = std::make_shared<RecordingDialer>();

  std::shared_ptr<Transport> transport(TransportOptions o = {}) {
    o.dialer = dialer;
    if (o.idleConnTimeout == Duration::zero()) o.idleConnTimeout = 180s;
    return std::make_shared<Transport>(std::move(o));
  }

  static Request request(const std::string& method, const std::string& url, std::string body = "") {
    auto [r, err] = NewRequest(method, url, std::move(body));
    EXPECT_FALSE(err) << err.message();
    return r;
  }

  // Runs an exchange as a task, as the agent's are (tasks share one connection cache); the
  // channel receives the body read whole, or the error's text.
  static std::shared_ptr<runtime::Chan<std::string>> inTask(std::shared_ptr<Transport> t,
                                                            std::string method, std::string url) {
    auto answer = std::make_shared<runtime::Chan<std::string>>(1);
    runtime::Go("exchange", [t, answer, method, url] {
      Request req = request(method, url, method == "POST" ? "{}" : "");
      auto [resp, err] = t->RoundTrip(req);
      answer->send(err ? err.message() : resp.body.ReadAll().value);
    });
    return answer;
  }
};

using TransportTest = Fixture;

TEST_F(TransportTest, ExchangesWithTheServerThroughTheDialer) {
  RecordingServer server({404, "Not Found", {{"X-Reply", "yes"}}, "nothing here"});
  auto t = transport();
  std::string url = "http://localhost:" + std::to_string(server.Port()) + "/v2/hosts?id=1";
  Request req = request("POST", url, R"({"a":1})");
  req.header.Set("content-type", "application/json");
  req.header.Set("Authorization", "Bearer t");
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resp.statusCode, 404);
  EXPECT_EQ(resp.status, "404 Not Found");
  EXPECT_EQ(resp.header.Get("x-reply"), "yes");
  EXPECT_EQ(resp.contentLength, 12);
  EXPECT_EQ(resp.requestContentLength, 7);
  auto [body, berr] = resp.body.ReadAll();
  EXPECT_FALSE(berr);
  EXPECT_EQ(body, "nothing here");

  EXPECT_EQ(dialer->Dialed(),
            std::vector<std::string>{"tcp localhost:" + std::to_string(server.Port())})
      << "the dialer gets the URL's host name, not an address";
  const std::vector<ServerRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  const ServerRequest& r = seen[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v2/hosts?id=1");
  EXPECT_EQ(r.body, R"({"a":1})");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Length"), "7");
  EXPECT_EQ(r.Header("Authorization"), "Bearer t");
  EXPECT_FALSE(r.Header("Accept")) << "nothing the caller did not ask for";
  EXPECT_FALSE(r.Header("Expect"));
}

TEST_F(TransportTest, RequestsWithoutBodyAndHead) {
  RecordingServer server({200, "OK", {}, "0123456789"});
  auto t = transport();
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/x";
  for (const char* method : {"DELETE", "HEAD", "GET"}) {
    Request req = request(method, url);
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_FALSE(err) << method << ": " << err.message();
    EXPECT_EQ(resp.contentLength, 10) << method;
    auto [body, berr] = resp.body.ReadAll();
    EXPECT_EQ(body, std::string(method) == "HEAD" ? "" : "0123456789") << method;
  }
  const std::vector<ServerRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "DELETE");
  EXPECT_FALSE(seen[0].Header("Content-Length"));
  EXPECT_FALSE(seen[0].Header("Content-Type"));
  EXPECT_EQ(seen[1].method, "HEAD");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(server.Connections(), 1) << "one kept-alive connection serves all three";
}

// Each thread keeps its own kept-alive connection (curl cannot share one cache between concurrent
// threads); a thread's connections close when it ends, the others with the transport.
TEST_F(TransportTest, EachThreadKeepsItsConnectionsUntilItEnds) {
  HttpServer server([](const ServerRequest&) { return ServerResponse{200, "OK", {}, "ok"}; });
  auto t = transport();
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  std::atomic<int> failures{0};
  auto use = [&] {
    for (int k = 0; k < 25; k++) {
      Request req = request("GET", url);
      auto [resp, err] = t->RoundTrip(req);
      if (err || resp.body.ReadAll().value != "ok") failures++;
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; i++) threads.emplace_back(use);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(server.Requests(), 100);
  EXPECT_EQ(server.Connections(), 4) << "one kept-alive connection per thread";
  EXPECT_EQ(dialer->Closes(), 4) << "closed as their threads ended";

  use();  // this thread's connection stays until the transport goes
  EXPECT_EQ(server.Connections(), 5);
  EXPECT_EQ(dialer->Closes(), 4);
  t.reset();
  EXPECT_EQ(dialer->Closes(), 5) << "every dialled connection is closed exactly once";
  EXPECT_EQ(static_cast<int>(dialer->Dialed().size()), 5);
}

// Tasks take turns on one kept-alive connection to a peer instead of each dialling its own.
TEST_F(TransportTest, TasksTakeTurnsOnOneConnectionPerPeer) {
  HttpServer server([](const ServerRequest&) { return ServerResponse{200, "OK", {}, "ok", 20ms}; });
  TransportOptions o;
  o.busyPeerWait = 10s;
  auto t = transport(std::move(o));
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  std::vector<std::shared_ptr<runtime::Chan<std::string>>> answers;
  for (int i = 0; i < 3; i++) answers.push_back(inTask(t, "GET", url));
  for (auto& answer : answers) EXPECT_EQ(answer->recv(), "ok");
  EXPECT_EQ(server.Requests(), 3);
  EXPECT_EQ(server.Connections(), 1);
}

// An exchange that the peer sits on holds the others up for busyPeerWait only: then one goes on
// a connection of its own, closed after it, and the kept connection stays the only one.
TEST_F(TransportTest, AHeldExchangeHoldsUpTheOthersOnlyForAWhile) {
  std::atomic<bool> held{false}, release{false};
  HttpServer server([&](const ServerRequest& r) {
    if (r.target == "/held") {
      held = true;
      std::ignore = zt::testing::Eventually([&] { return release.load(); });
    }
    return ServerResponse{200, "OK", {}, "ok"};
  });
  TransportOptions o;
  o.busyPeerWait = 50ms;
  auto t = transport(std::move(o));
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  auto exchange = [&](const std::string& method, const std::string& path) {
    return *inTask(t, method, base + path)->recv();
  };
  auto heldAnswer = inTask(t, "GET", base + "/held");
  ASSERT_TRUE(zt::testing::Eventually([&] { return held.load(); }));

  EXPECT_EQ(exchange("POST", "/other"), "ok");
  EXPECT_EQ(server.Connections(), 2);
  EXPECT_EQ(dialer->Closes(), 1) << "the connection of its own is not kept";

  release = true;
  EXPECT_EQ(heldAnswer->recv(), "ok");
  EXPECT_EQ(exchange("GET", "/after"), "ok");
  EXPECT_EQ(server.Connections(), 2) << "the kept connection serves the next";
  EXPECT_EQ(dialer->Closes(), 1);
}

// A cancellation ends the wait for a busy peer with its reason.
TEST_F(TransportTest, CancellingEndsTheWaitForABusyPeer) {
  HttpServer server([](const ServerRequest&) {
    return ServerResponse{200, "OK", {}, "ok", 300ms};
  });
  TransportOptions o;
  o.busyPeerWait = 10s;
  auto t = transport(std::move(o));
  const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  auto first = inTask(t, "GET", url);
  ASSERT_TRUE(zt::testing::Eventually([&] { return server.Connections() == 1; }));
  Request waiting = request("GET", url);
  runtime::AfterFunc cancel(20ms, [&] { waiting.ctx->Cancel(Error("context deadline exceeded")); });
  EXPECT_EQ(t->RoundTrip(waiting).err.message(), "context deadline exceeded");
  EXPECT_EQ(first->recv(), "ok");
  EXPECT_EQ(server.Requests(), 1);
}

TEST_F(TransportTest, BodyStreamsInPieces) {
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
  HttpServer server([&](const ServerRequest&) { return ServerResponse{200, "OK", {}, big}; });
  auto t = transport();
  Request req = request("GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_FALSE(err);
  std::string got;
  char buf[1000];
  for (;;) {
    net::IoResult r = resp.body.Read(buf, sizeof buf);
    ASSERT_LE(r.n, sizeof buf);
    got.append(buf, r.n);
    if (r.err) {
      EXPECT_EQ(r.err.message(), "EOF");
      break;
    }
  }
  EXPECT_TRUE(got == big);
}

TEST_F(TransportTest, DialFailureIsTheDialersError) {
  dialer->Fail();
  auto t = transport();
  Request req = request("GET", "http://nowhere.invalid:81/");
  auto [resp, err] = t->RoundTrip(req);
  EXPECT_EQ(err.message(), "proxy: the dialer says no");
  EXPECT_EQ(dialer->Dialed(), std::vector<std::string>{"tcp nowhere.invalid:81"});
}

TEST_F(TransportTest, BadRequestsFailBeforeDialing) {
  auto t = transport();
  Request ftp = request("GET", "ftp://example.com/");
  EXPECT_EQ(t->RoundTrip(ftp).err.message(), R"(unsupported protocol scheme "ftp")");
  Request nohost = request("GET", "http:///path");
  EXPECT_EQ(t->RoundTrip(nohost).err.message(), "http: no Host in request URL");
  EXPECT_TRUE(dialer->Dialed().empty());
  EXPECT_EQ(NewRequest("GE T", "http://x/").err.message(), R"(net/http: invalid method "GE T")");

  Request injected = request("GET", "http://x/");
  injected.header.Set("X-Note", "a\r\nX-Admin: yes");
  EXPECT_EQ(t->RoundTrip(injected).err.message(),
            R"(net/http: invalid header field value for "X-Note")");
  Request badName = request("GET", "http://x/");
  badName.header.Set("X:Y", "1");
  EXPECT_EQ(t->RoundTrip(badName).err.message(), R"(net/http: invalid header field name "X:Y")");
  EXPECT_TRUE(dialer->Dialed().empty());
}

TEST_F(TransportTest, BrokenAnswersAreErrors) {
  struct Case {
    const char* name;
    std::string answer;
    bool headerArrives;  // the failure shows when the body is read
  };
  const Case cases[] = {
      {"nothing", "", false},
      {"not HTTP", "garbage garbage\r\n\r\n", false},
      {"cut in the header", "HTTP/1.1 200 OK\r\nContent-Le", false},
      {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial", true},
  };
  auto t = transport();
  for (const Case& c : cases) {
    peers::TcpServer server([&](peers::PeerConn& conn) {
      conn.ReadSome();
      conn.Write(c.answer);
    });
    Request req = request("GET", "http://" + server.Addr() + "/");
    auto [resp, err] = t->RoundTrip(req);
    if (!c.headerArrives) {
      EXPECT_TRUE(err) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.message();
    auto [body, berr] = resp.body.ReadAll();
    EXPECT_EQ(body, "partial") << c.name;
    EXPECT_TRUE(berr) << c.name << ": a short body is not a success";
  }
}

// One request read whole from a connection: "<method> <body>", or empty at the end.
std::string readRequest(peers::PeerConn& conn, std::string& buf) {
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    const std::string more = conn.ReadSome();
    if (more.empty()) return std::string();
    buf += more;
  }
  const std::size_t at = buf.find("Content-Length: ");
  const std::size_t length = at < end ? std::stoul(buf.substr(at + 16)) : 0;
  while (buf.size() < end + 4 + length) {
    const std::string more = conn.ReadSome();
    if (more.empty()) return std::string();
    buf += more;
  }
  std::string request = buf.substr(0, buf.find(' ')) + " " + buf.substr(end + 4, length);
  buf.erase(0, end + 4 + length);
  return request;
}

// A kept-alive connection that the peer closed while it was idle is found closed before the next
// request is written, which then goes on a new connection: every method works.
TEST_F(TransportTest, AConnectionClosedWhileIdleIsReplacedBeforeWriting) {
  for (const char* method : {"POST", "PUT", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    std::atomic<int> closed{0};
    std::mutex mu;
    std::vector<std::string> seen;  // guarded by mu
    peers::TcpServer server([&](peers::PeerConn& conn) {
      std::string buf;
      const std::string req = readRequest(conn, buf);
      {
        std::lock_guard lk(mu);
        seen.push_back(req);
      }
      conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      conn.CloseWrite();  // an idle time-out: the answer, then the end of the stream
      closed++;
    });
    auto t = transport();
    for (const char* body : {"1", "2"}) {
      // Each request after the peer has closed the connection of the one before.
      ASSERT_TRUE(zt::testing::Eventually([&] { return closed.load() == body[0] - '1'; }));
      Request req = request(method, "http://" + server.Addr() + "/x", body);
      auto [resp, err] = t->RoundTrip(req);
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(resp.body.ReadAll().value, "ok");
    }
    std::lock_guard lk(mu);
    EXPECT_EQ(seen,
              (std::vector<std::string>{std::string(method) + " 1", std::string(method) + " 2"}));
    EXPECT_EQ(server.Accepted(), 2);
  }
}

// The peer reads a request on a kept-alive connection and drops the connection without an answer
// (a proxy giving up on a slow request): a write may have been acted on, so it fails and reaches
// the peer once; a read goes again on a new connection.
TEST_F(TransportTest, AWriteDroppedWithoutAnswerIsNotSentAgain) {
  for (const char* method : {"POST", "PUT", "DELETE", "GET"}) {
    SCOPED_TRACE(method);
    const bool read = std::string(method) == "GET";
    std::mutex mu;
    std::vector<std::string> seen;  // guarded by mu
    std::atomic<int> connections{0};
    peers::TcpServer server([&](peers::PeerConn& conn) {
      const bool first = connections++ == 0;
      std::string buf;
      for (std::string req; !(req = readRequest(conn, buf)).empty();) {
        {
          std::lock_guard lk(mu);
          seen.push_back(req);
        }
        if (first && req.ends_with(" 2")) return;  // read whole, then dropped unanswered
        conn.Write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
      }
    });
    auto t = transport();
    Request one = request(method, "http://" + server.Addr() + "/x", "1");
    auto [resp, err] = t->RoundTrip(one);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(resp.body.ReadAll().value, "ok");
    Request two = request(method, "http://" + server.Addr() + "/x", "2");
    auto [resp2, err2] = t->RoundTrip(two);
    std::lock_guard lk(mu);
    if (read) {
      ASSERT_FALSE(err2) << err2.message();
      EXPECT_EQ(seen, (std::vector<std::string>{"GET 1", "GET 2", "GET 2"}));
      EXPECT_EQ(server.Accepted(), 2);
    } else {
      EXPECT_EQ(err2.message(), std::string("net/http: connection closed before any answer; ") +
                                    method + " not sent again");
      EXPECT_EQ(seen,
                (std::vector<std::string>{std::string(method) + " 1", std::string(method) + " 2"}));
      EXPECT_EQ(server.Accepted(), 1) << "no second connection";
    }
  }
}

TEST_F(TransportTest, ResponseHeaderTimeLimit) {
  HttpServer server([](const ServerRequest&) {
    return ServerResponse{200, "OK", {}, "late", 400ms};
  });
  TransportOptions o;
  o.responseHeaderTimeout = 30ms;
  auto t = transport(std::move(o));
  Request req = request("GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/");
  auto start = std::chrono::steady_clock::now();
  auto [resp, err] = t->RoundTrip(req);
  EXPECT_EQ(err.message(), "net/http: timeout awaiting response headers");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
}

TEST_F(TransportTest, TlsHandshakeTimeLimit) {
  peers::TcpServer silent([](peers::PeerConn& c) {
    while (!c.ReadSome().empty()) {
    }
  });
  TransportOptions o;
  o.tlsHandshakeTimeout = 30ms;
  auto t = transport(std::move(o));
  Request req = request("GET", "https://127.0.0.1:" + std::to_string(silent.Port()) + "/");
  auto [resp, err] = t->RoundTrip(req);
  EXPECT_EQ(err.message(), "net/http: TLS handshake timeout");
}

TEST_F(TransportTest, CancellingEndsTheExchangeWithTheReason) {
  HttpServer server([](const ServerRequest&) {
    return ServerResponse{200, "OK", {}, "late", 300ms};
  });
  auto t = transport();
  std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
  Request req = request("GET", url);
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    t->CancelRequest(req);
  });
  auto [resp, err] = t->RoundTrip(req);
  canceller.join();
  EXPECT_EQ(err.message(), "net/http: request canceled");

  Request own = request("GET", url);
  own.ctx->Cancel(Error("context canceled"));
  EXPECT_EQ(t->RoundTrip(own).err.message(), "context canceled");
}

struct TlsTest : Fixture {
  peers::TestCa ca;
  HttpServer server{[](const ServerRequest&) {
                      return ServerResponse{200, "OK", {}, "secret"};
                    },
                    HttpServer::Tls{ca.CertFile(), ca.KeyFile()}};

  Result<std::string> get(TlsConfig tls, const std::string& host = "localhost") {
    TransportOptions o;
    o.tls = std::move(tls);
    auto t = transport(std::move(o));
    Request req = request("GET", "https://" + host + ":" + std::to_string(server.Port()) + "/");
    auto [resp, err] = t->RoundTrip(req);
    if (err) return {"", err};
    return resp.body.ReadAll();
  }
};

TEST_F(TlsTest, VerifiedWithTheCaAndRefusedWithout) {
  EXPECT_EQ(get({false, ca.CaPem()}).value, "secret");
  EXPECT_EQ(get({false, ca.CaPem()}, "127.0.0.1").value, "secret");

  auto [body, err] = get({});
  EXPECT_TRUE(err) << "the system roots do not know the test CA";
  EXPECT_NE(err.message().find("certificate"), std::string::npos) << err.message();
  EXPECT_EQ(server.Requests(), 2);
}

TEST_F(TlsTest, SkippingChecksAcceptsAnyCertificateAndName) {
  EXPECT_EQ(get({true, ""}).value, "secret");
  // The certificate is for localhost and 127.0.0.1, not other.test.
  auto [body, err] = get({false, ca.CaPem()}, "other.test");
  EXPECT_NE(err.message().find("other.test"), std::string::npos) << err.message();
  EXPECT_EQ(get({true, ca.CaPem()}, "other.test").value, "secret");
}

ProxyFunc fixedProxy(const std::string& text) {
  auto [u, err] = Url::Parse(text);
  EXPECT_FALSE(err);
  return [u](const Url&) { return Result<std::optional<Url>>{u, {}}; };
}

TEST_F(TransportTest, PlainRequestsGoThroughAnHttpProxy) {
  peers::Tinyproxy proxy;
  RecordingServer server({200, "OK", {}, "via proxy"});
  TransportOptions o;
  o.proxy = fixedProxy(proxy.Url());
  auto t = transport(std::move(o));
  for (int i = 0; i < 2; i++) {
    Request req = request("GET", "http://127.0.0.1:" + std::to_string(server.Port()) + "/p?q=1");
    auto [resp, err] = t->RoundTrip(req);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(resp.body.ReadAll().value, "via proxy");
  }
  // tinyproxy closes every client connection after one answer.
  for (const std::string& d : dialer->Dialed()) {
    EXPECT_EQ(d, "tcp 127.0.0.1:" + std::to_string(proxy.Port())) << "only the proxy is dialled";
  }
  const std::vector<ServerRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/p?q=1");
}

TEST_F(TransportTest, HttpsIsTunnelledThroughAnHttpProxyWithCredentials) {
  peers::Tinyproxy proxy("zt s3cret");
  peers::TestCa ca;
  HttpServer server(
      [](const ServerRequest&) {
        return ServerResponse{200, "OK", {}, "tunnel"};
      },
      HttpServer::Tls{ca.CertFile(), ca.KeyFile()});
  std::string target = "https://localhost:" + std::to_string(server.Port()) + "/";

  TransportOptions o;
  o.proxy = fixedProxy("http://zt:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
  o.tls.rootsPem = ca.CaPem();
  auto t = transport(std::move(o));
  Request req = request("GET", target);
  auto [resp, err] = t->RoundTrip(req);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resp.body.ReadAll().value, "tunnel");
  EXPECT_EQ(server.Handshakes(), 1);

  TransportOptions anon;
  anon.proxy = fixedProxy(proxy.Url());
  anon.tls.rootsPem = ca.CaPem();
  auto t2 = transport(std::move(anon));
  Request req2 = request("GET", target);
  EXPECT_TRUE(t2->RoundTrip(req2).err) << "the proxy refuses a tunnel without credentials";
  EXPECT_EQ(server.Handshakes(), 1);
}

}  // namespace
}  // namespace zt::http
