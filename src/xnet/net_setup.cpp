#include "xnet/net_setup.h"

#include <algorithm>
#include <vector>

#include "platform/http/client.h"
#include "platform/http/proxy_env.h"
#include "xnet/dial.h"
#include "xnet/log_transport.h"
#include "xnet/proxy/direct.h"
#include "xnet/proxy/from_url.h"
#include "xnet/proxy/per_host.h"
#include "xnet/root_certs.h"

namespace zt::xnet {

namespace {

const net::IpNet& linkLocal() {
  static const net::IpNet n = net::IpNet::Parse("169.254.0.0/16").value;
  return n;
}

// The instance metadata service's and the EKS Pod Identity agent's IPv6 addresses.
const std::vector<net::Ip>& ownV6() {
  static const std::vector<net::Ip> ips = {*net::Ip::Parse("fd00:ec2::254"),
                                           *net::Ip::Parse("fd00:ec2::23")};
  return ips;
}

// `through`, except for the machine's own endpoints: those are dialled by `direct`.
std::shared_ptr<net::Dialer> exceptHostsOwnEndpoints(std::shared_ptr<net::Dialer> through,
                                                     std::shared_ptr<net::Dialer> direct) {
  auto perHost = std::make_shared<proxy::PerHost>(std::move(through), std::move(direct));
  perHost->AddNetwork(linkLocal());
  for (const net::Ip& ip : ownV6()) perHost->AddIP(ip);
  return perHost;
}

}  // namespace

bool IsHostsOwnEndpoint(const std::string& hostname) {
  const std::optional<net::Ip> ip = net::Ip::Parse(hostname);
  return ip && (linkLocal().Contains(*ip) ||
                std::find(ownV6().begin(), ownV6().end(), *ip) != ownV6().end());
}

http::ProxyFunc ExceptHostsOwnEndpoints(http::ProxyFunc inner) {
  return [inner = std::move(inner)](const http::Url& target) {
    if (IsHostsOwnEndpoint(target.Hostname())) return Result<std::optional<http::Url>>{};
    return inner(target);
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
      o.proxy = ExceptHostsOwnEndpoints(http::ProxyFromEnvironment());
      o.socks = [handshake = limits.dial](const http::Url& url,
                                          std::shared_ptr<net::Dialer> forward) {
        return proxy::FromURL(url, std::move(forward), handshake);
      };
    } else {
      o.dialer = exceptHostsOwnEndpoints(fromEnv, direct);
    }
  } else if (!proxyUri.empty()) {
    auto [url, err] = http::Url::Parse(proxyUri);
    if (err) return err;
    if (url.scheme == "http" || url.scheme == "https") {
      o.proxy = ExceptHostsOwnEndpoints(
          [url](const http::Url&) { return Result<std::optional<http::Url>>{url, {}}; });
    } else if (url.scheme == "socks" || url.scheme == "socks5") {
      auto [socks, serr] = proxy::FromURL(url, direct, limits.dial);
      if (serr) return serr;
      o.dialer = exceptHostsOwnEndpoints(socks, direct);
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
