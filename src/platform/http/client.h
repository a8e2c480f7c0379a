// Client: sends requests through a RoundTripper with an overall time limit and a redirect policy;
// and the process-wide default transport and default client.
//
// Do returns once the response header has arrived. The time limit covers the whole exchange,
// the body included: when it passes, the client calls CancelRequest of its transport. Errors
// read `<Method> "<url>": <reason>` ("Get", "Post", ...), with " (Client.Timeout exceeded while
// awaiting headers)" added when the time limit ended the exchange.
//
// Redirects are never followed. For a 3xx answer with a Location, the redirect policy (if any)
// is asked; its error comes back together with the 3xx response.
//
// Thread-safe: one Client may be used by many threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/http/message.h"
#include "platform/http/transport.h"

namespace zt::http {

// Decides on a redirect: req is the request that was answered with resp, a 3xx with a Location.
using RedirectPolicy = std::function<Error(const Request& req, const Response& resp)>;

struct ClientOptions {
  std::shared_ptr<RoundTripper> transport;  // none: the default transport at each request
  Duration timeout{};                       // 0: no limit
  RedirectPolicy checkRedirect;
};

class Client {
 public:
  explicit Client(ClientOptions options = {}) : opts_(std::move(options)) {}

  Result<Response> Do(Request& req);

 private:
  const ClientOptions opts_;
};

// The process-wide default transport. Until one is installed it is a Transport with the
// platform's own settings (30 s dial, 30 s keep-alive, 10 s TLS handshake, 90 s idle, proxies
// from the environment).
std::shared_ptr<RoundTripper> DefaultTransport();
void SetDefaultTransport(std::shared_ptr<RoundTripper> t);

// The process-wide default client; until one is installed, a Client without time limit.
std::shared_ptr<Client> DefaultClient();
void SetDefaultClient(std::shared_ptr<Client> c);

}  // namespace zt::http
