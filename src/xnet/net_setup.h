// NetSetup: decides once, at start-up, how every outgoing HTTP connection of the process is made,
// and installs the process-wide default transport and default client accordingly.
//
// Proxy URI: "auto" (a SOCKS5 proxy from SOCKS_SERVER/ALL_PROXY/all_proxy, else the proxies of
// HTTP_PROXY/HTTPS_PROXY/NO_PROXY per request, HTTP(S) or SOCKS5), empty (none), an "http" or
// "https" proxy URL (for every request except to hosts beginning with "169.254."), or a
// "socks"/"socks5" URL. Errors: the URL's parse error, "unknown scheme <scheme>", or the proxy
// dialer's error.
//
// useBuiltinRoots makes the built-in root certificates the only trusted roots; skipCerts accepts
// any certificate and host name. Every TCP connection is made by Dial with the dial limit; the
// read/write limit is ReadWriteTimeout(). Call from the start-up thread before the tasks start.
#pragma once

#include <chrono>
#include <string>

#include "platform/error/error.h"
#include "platform/http/transport.h"

namespace zt::xnet {

// The transport's and default client's time limits.
struct Limits {
  std::chrono::nanoseconds dial = std::chrono::seconds(30);
  std::chrono::nanoseconds tlsHandshake = std::chrono::seconds(15);
  std::chrono::nanoseconds responseHeader = std::chrono::seconds(30);
  std::chrono::nanoseconds idleConn = std::chrono::seconds(180);
  std::chrono::nanoseconds overall = std::chrono::seconds(60);  // of the default client
};

Error NetSetup(const std::string& proxyUri, bool useBuiltinRoots, bool skipCerts,
               const Limits& limits = {});

// The proxy choice for an "http"/"https" proxy URI: the proxy for every request, except those
// whose host begins with "169.254." (link-local, such as the instance metadata service).
http::ProxyFunc HttpProxyExceptLinkLocal(http::Url proxy);

}  // namespace zt::xnet
