#include "platform/http/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/net/tcp.h"
#include "testing/peers/http_server.h"

namespace zt::http {
namespace {

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::ServerRequest;
using peers::ServerResponse;

// A transport that counts the cancellations it is asked for.
class CountingTransport final : public RoundTripper {
 public:
  CountingTransport() {
    TransportOptions o;
    o.dialer = std::make_shared<net::TcpDialer>(5s, 0s);
    inner_ = std::make_shared<Transport>(std::move(o));
  }
  Result<Response> RoundTrip(Request& req) override { return inner_->RoundTrip(req); }
  void CancelRequest(const Request& req) override {
    cancels++;
    inner_->CancelRequest(req);
  }
  std::atomic<int> cancels{0};

 private:
  std::shared_ptr<Transport> inner_;
};

ClientOptions options(std::shared_ptr<RoundTripper> t, Duration timeout = {},
                      RedirectPolicy policy = {}) {
  ClientOptions o;
  o.transport = std::move(t);
  o.timeout = timeout;
  o.checkRedirect = std::move(policy);
  return o;
}

Request get(const HttpServer& s, const std::string& path) {
  auto [r, err] = NewRequest("GET", "http://127.0.0.1:" + std::to_string(s.Port()) + path);
  EXPECT_FALSE(err);
  return r;
}

TEST(ClientTest, RefusedRedirectReturnsTheResponseWithTheError) {
  HttpServer server([](const ServerRequest& r) {
    if (r.target == "/old")
      return ServerResponse{301, "Moved Permanently", {{"Location", "/new"}}, ""};
    return ServerResponse{200, "OK", {}, "new"};
  });
  auto t = std::make_shared<CountingTransport>();
  Client refusing(options(t, {}, [](const Request&, const Response&) {
    return Error("api-client does not follow HTTP redirects");
  }));
  Request req = get(server, "/old");
  auto [resp, err] = refusing.Do(req);
  EXPECT_EQ(err.message(), R"(Get "/new": api-client does not follow HTTP redirects)");
  EXPECT_EQ(resp.status, "301 Moved Permanently");
  EXPECT_EQ(server.Requests(), 1);

  Client plain(options(t));
  Request again = get(server, "/old");
  auto [resp2, err2] = plain.Do(again);
  EXPECT_FALSE(err2);
  EXPECT_EQ(resp2.statusCode, 301) << "redirects are never followed";
}

TEST(ClientTest, TimeLimitCancelsThroughTheTransport) {
  HttpServer server([](const ServerRequest&) {
    return ServerResponse{200, "OK", {}, "late", 300ms};
  });
  auto t = std::make_shared<CountingTransport>();
  Client c(options(t, 30ms));
  Request req = get(server, "/slow");
  auto [resp, err] = c.Do(req);
  EXPECT_EQ(err.message(), "Get \"http://127.0.0.1:" + std::to_string(server.Port()) +
                               "/slow\": net/http: request canceled "
                               "(Client.Timeout exceeded while awaiting headers)");
  EXPECT_EQ(t->cancels.load(), 1);
}

TEST(ClientTest, TimeLimitCoversTheBodyUntilItIsClosed) {
  // The answer's header comes at once, its body never completes.
  peers::TcpServer server([](peers::PeerConn& c) {
    c.ReadSome();
    c.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    while (!c.ReadSome().empty()) {
    }
  });
  auto t = std::make_shared<CountingTransport>();
  Client c(options(t, 50ms));
  auto [req, rerr] = NewRequest("GET", "http://" + server.Addr() + "/");
  auto [resp, err] = c.Do(req);
  ASSERT_FALSE(err) << err.message();
  auto [body, berr] = resp.body.ReadAll();
  EXPECT_EQ(body, "partial");
  EXPECT_EQ(berr.message(),
            "net/http: request canceled (Client.Timeout exceeded while reading body)");

  // A body read in time disarms the limit.
  HttpServer quick([](const ServerRequest&) { return ServerResponse{200, "OK", {}, "quick"}; });
  Client q(options(t, 300ms));
  Request qreq = get(quick, "/");
  auto [qresp, qerr] = q.Do(qreq);
  EXPECT_EQ(qresp.body.ReadAll().value, "quick");
  qresp.body.Close();
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(t->cancels.load(), 1);
}

}  // namespace
}  // namespace zt::http
