#include "xnet/net_setup.h"

#include "platform/http/client.h"
#include "platform/http/proxy_env.h"
#include "xnet/dial.h"
#include "xnet/log_transport.h"
#include "xnet/proxy/direct.h"
#include "xnet/proxy/from_url.h"
#include "xnet/root_certs.h"

namespace zt::xnet {

http::ProxyFunc HttpProxyExceptLinkLocal(http::Url proxy) {
  return [proxy = std::move(proxy)](const http::Url& target) {
    if (target.host.starts_with("169.254.")) return Result<std::optional<http::Url>>{};
    return Result<std::optional<http::Url>>{proxy, {}};
  };
}

Error NetSetup(const std::string& proxyUri, bool useBuiltinRoots, bool skipCerts,
               const Limits& limits) {
  // The transport dials under each request's context, with the dial limit and the process-wide
  // read/write limit; proxy dialers reach their proxy the same way.
  auto direct = std::make_shared<TimeoutCapableDialer>(limits.dial);
  proxy::SetDirect(direct);

  http::TransportOptions o;
  o.dialer = direct;
  o.tlsHandshakeTimeout = limits.tlsHandshake;
  o.responseHeaderTimeout = limits.responseHeader;
  o.idleConnTimeout = limits.idleConn;
  o.tls.insecureSkipVerify = skipCerts;

  if (proxyUri == "auto") {
    std::shared_ptr<net::Dialer> fromEnv = proxy::FromEnvironment(limits.dial);
    if (fromEnv == direct) {
      // HTTP_PROXY and HTTPS_PROXY may name a SOCKS5 proxy too.
      o.proxy = http::ProxyFromEnvironment();
      o.socks = [handshake = limits.dial](const http::Url& url,
                                          std::shared_ptr<net::Dialer> forward) {
        return proxy::FromURL(url, std::move(forward), handshake);
      };
    } else {
      o.dialer = fromEnv;
    }
  } else if (!proxyUri.empty()) {
    auto [url, err] = http::Url::Parse(proxyUri);
    if (err) return err;
    if (url.scheme == "http" || url.scheme == "https") {
      o.proxy = HttpProxyExceptLinkLocal(url);
    } else if (url.scheme == "socks" || url.scheme == "socks5") {
      auto [socks, serr] = proxy::FromURL(url, direct, limits.dial);
      if (serr) return serr;
      o.dialer = socks;
    } else {
      return Error("unknown scheme " + url.scheme);
    }
  }

  if (useBuiltinRoots) o.tls.rootsPem = loadCaRootCerts();
  http::SetDefaultTransport(
      std::make_shared<LogTransport>(std::make_shared<http::Transport>(std::move(o))));
  http::ClientOptions client;
  client.timeout = limits.overall;
  http::SetDefaultClient(std::make_shared<http::Client>(std::move(client)));
  return {};
}

}  // namespace zt::xnet
