/*
 * Sends a request through a transport under an optional time limit and asks the redirect policy
 * about the answer. When the limit passes, the timer's function sets a shared flag and cancels the
 * request through its context; that flag lets both Do and the body wrapper say why the exchange
 * failed. With a limit set, the timer moves from Do into the response body, so reading counts
 * against it too. The process-wide defaults are built on first use under one mutex.
 */
#include "platform/http/client.h"

#include <atomic>
#include <cctype>

#include "platform/http/proxy_env.h"
#include "platform/net/tcp.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/timer.h"
#include "platform/text/text.h"

namespace zt::http {

namespace {

using namespace std::chrono_literals;

// "Get" for "GET": how errors name the operation.
std::string opName(const std::string& method) {
  std::string op = method;
  // Starts at 1 to keep the first letter: "DELETE" becomes "Delete".
  for (std::size_t i = 1; i < op.size(); i++) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

Error urlError(const std::string& method, const std::string& url, const std::string& why) {
  return Error(opName(method) + " " + text::Quote(Redacted(url)) + ": " + why);
}

bool isRedirect(int code) {
  // 300 and 304 are not in the list, so they never reach the redirect policy.
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The body of a response under a time limit: keeps the limit armed until the body is dropped
// and says so when the limit ended a read.
class TimedBody final : public BodySource {
 public:
  TimedBody(std::unique_ptr<BodySource> inner, runtime::AfterFunc timer,
            std::shared_ptr<std::atomic<bool>> expired)
      : inner_(std::move(inner)), timer_(std::move(timer)), expired_(std::move(expired)) {}

  net::IoResult Read(char* buf, std::size_t len) override { return named(inner_->Read(buf, len)); }
  net::IoResult ReadAppend(std::string& out, std::size_t max) override {
    return named(inner_->ReadAppend(out, max));
  }

 private:
  // An error after the time limit says so.
  net::IoResult named(net::IoResult r) const {
    // The end of the body stays as it is even after the limit, because readers such as
    // Body::ReadAll recognise it with IsEOF.
    if (r.err && !net::IsEOF(r.err) && expired_->load()) {
      r.err = Error(r.err.message() + " (Client.Timeout exceeded while reading body)");
    }
    return r;
  }

  std::unique_ptr<BodySource> inner_;
  // Members are destroyed in reverse order, so the timer goes before the source it limits.
  runtime::AfterFunc timer_;
  std::shared_ptr<std::atomic<bool>> expired_;
};

runtime::PlainMutex defaultsMu;
std::shared_ptr<RoundTripper> defaultTransport ZT_GUARDED_BY(defaultsMu);
std::shared_ptr<Client> defaultClient ZT_GUARDED_BY(defaultsMu);

}  // namespace

Result<Response> Client::Do(Request& req) {
  // Chosen once per request: a default installed later does not affect an exchange under way.
  std::shared_ptr<RoundTripper> t = opts_.transport ? opts_.transport : DefaultTransport();
  auto expired = std::make_shared<std::atomic<bool>>(false);
  std::optional<runtime::AfterFunc> timer;
  if (opts_.timeout > Duration::zero()) {
    // The transport is told which request to cancel by a copy that shares its context.
    auto stub = std::make_shared<Request>();
    // The timer's function uses this copy and not req, which the caller may have dropped while the
    // body is still being read.
    stub->method = req.method;
    stub->url = req.url;
    stub->ctx = req.ctx;
    timer.emplace(opts_.timeout, [t, stub, expired] {
      // Set before the cancellation, so that the error it causes already finds the flag true.
      expired->store(true);
      t->CancelRequest(*stub);
    });
  }

  auto [resp, err] = t->RoundTrip(req);
  if (err) {
    std::string why = err.message();
    if (expired->load()) why += " (Client.Timeout exceeded while awaiting headers)";
    return {{}, urlError(req.method, req.url.raw, why)};
  }
  if (timer) {
    resp.body = Body(std::make_unique<TimedBody>(resp.body.Release(), std::move(*timer), expired));
  }
  if (opts_.checkRedirect && isRedirect(resp.statusCode) && resp.header.Has("Location")) {
    if (Error refused = opts_.checkRedirect(req, resp)) {
      // Copied out first: the braces below are evaluated left to right, so resp has been moved
      // from by the time the error is built.
      std::string loc = resp.header.Get("Location");
      return {std::move(resp), urlError(req.method, loc, refused.message())};
    }
  }
  return {std::move(resp), {}};
}

std::shared_ptr<RoundTripper> DefaultTransport() {
  runtime::MutexLock lock(defaultsMu);
  if (!defaultTransport) {
    TransportOptions o;
    o.dialer = std::make_shared<net::TcpDialer>(30s, 30s);
    // The proxy variables are read here, once; later changes to the environment do not reach this
    // transport.
    o.proxy = ProxyFromEnvironment();
    o.tlsHandshakeTimeout = 10s;
    o.idleConnTimeout = 90s;
    defaultTransport = std::make_shared<Transport>(std::move(o));
  }
  return defaultTransport;
}

void SetDefaultTransport(std::shared_ptr<RoundTripper> t) {
  runtime::MutexLock lock(defaultsMu);
  // A null t empties the slot, and the next DefaultTransport call builds the platform's own again.
  defaultTransport = std::move(t);
}

std::shared_ptr<Client> DefaultClient() {
  runtime::MutexLock lock(defaultsMu);
  // Has no transport of its own, so it asks for the default at each request and follows
  // SetDefaultTransport.
  if (!defaultClient) defaultClient = std::make_shared<Client>();
  return defaultClient;
}

void SetDefaultClient(std::shared_ptr<Client> c) {
  runtime::MutexLock lock(defaultsMu);
  defaultClient = std::move(c);
}

}  // namespace zt::http
