// The HTTP transport: HTTP/1.1 exchanges over libcurl with connections made by our own Dialer.
//
// Every TCP connection, to a server or to an HTTP proxy, is made by options.dialer with the URL's
// (or the proxy's) host name and port, never an address resolved by curl, and handed to curl
// already connected. A SOCKS5 proxy that options.proxy chooses ("socks5://" or "socks://") is
// reached through the dialer that options.socks makes for it, with options.dialer as the way to
// the proxy. Connections are kept alive in a connection cache per Transport and thread (curl
// cannot share one between concurrent threads); the tasks share the scheduler thread's, so they
// reuse each other's kept-alive connections. Idle ones are dropped once they have been idle for
// idleConnTimeout. An exchange waits as a task does (runtime::Poll), letting the others run.
// RoundTrip returns when the response header has arrived; the body streams afterwards.
//
// Time limits (0 for none): the TLS handshake (from the end of the dial until the request can be
// sent: "net/http: TLS handshake timeout") and the response header (from the moment the request
// is written: "net/http: timeout awaiting response headers"). Dial limits are the dialer's.
// Cancelling the request's Context ends the exchange with the Context's reason; a dial in
// progress runs under that Context and ends with it.
//
// Thread-safe. Responses keep their Transport alive until their bodies are closed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error/error.h"
#include "platform/http/message.h"
#include "platform/http/url.h"
#include "platform/net/conn.h"

namespace zt::http {

using Duration = std::chrono::nanoseconds;

// Performs exchanges; the interface a Client uses.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  virtual Result<Response> RoundTrip(Request& req) = 0;
  // Cancels an exchange in flight: it fails with "net/http: request canceled".
  virtual void CancelRequest(const Request& req) = 0;
};

// TLS settings of the transport; they apply to servers and to "https" proxies alike.
struct TlsConfig {
  bool insecureSkipVerify = false;  // accept any certificate and any host name
  std::string rootsPem;             // trusted roots in PEM; empty for the system's store
};

// Picks the proxy for a request URL: none for a direct connection. An error fails the request.
using ProxyFunc = std::function<Result<std::optional<Url>>(const Url& target)>;

// Makes the dialer that reaches destinations through the SOCKS5 proxy at `proxy`, reaching the
// proxy itself with `forward`.
using SocksDialerFunc = std::function<Result<std::shared_ptr<net::Dialer>>(
    const Url& proxy, std::shared_ptr<net::Dialer> forward)>;

struct TransportOptions {
  std::shared_ptr<net::Dialer> dialer;  // required
  ProxyFunc proxy;                      // empty: never a proxy
  // Empty: a SOCKS5 proxy fails the request ("proxyconnect: unsupported proxy scheme ...").
  SocksDialerFunc socks;
  TlsConfig tls;
  Duration tlsHandshakeTimeout{};
  Duration responseHeaderTimeout{};
  Duration idleConnTimeout{};
  // How long an exchange queues for its peer's busy connection before it goes on one of its own.
  Duration busyPeerWait = std::chrono::seconds(1);
};

class Transport final : public RoundTripper {
 public:
  explicit Transport(TransportOptions options);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  Result<Response> RoundTrip(Request& req) override;
  void CancelRequest(const Request& req) override;

  struct Shared;  // the options, the per-thread connection caches and the connections made for them

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace zt::http
