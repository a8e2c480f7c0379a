// NetSetup: decides once, at start-up, how every outgoing HTTP connection of the process is made,
// and installs the process-wide default transport and default client accordingly.
//
// Proxy URI: "auto" (a SOCKS5 proxy from SOCKS_SERVER/ALL_PROXY/all_proxy, else the proxies of
// HTTP_PROXY/HTTPS_PROXY/NO_PROXY per request, HTTP(S) or SOCKS5), empty (none), an "http" or
// "https" proxy URL, or a "socks"/"socks5" URL. Whatever the proxy, requests to the machine's own
// credential and metadata endpoints (IsHostsOwnEndpoint) go direct. Errors: the URL's parse error,
// "unknown scheme <scheme>", or the proxy dialer's error.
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

// True for the machine's own credential and metadata endpoints, which only the machine can reach:
// link-local IPv4 hosts (169.254.0.0/16: the instance metadata service at 169.254.169.254, the
// container credential agents at 169.254.170.2 and 169.254.170.23) and the IPv6 addresses of the
// instance metadata service (fd00:ec2::254) and the EKS Pod Identity agent (fd00:ec2::23).
bool IsHostsOwnEndpoint(const std::string& hostname);

// The proxy choice of `inner`, except for the machine's own endpoints: no proxy.
http::ProxyFunc ExceptHostsOwnEndpoints(http::ProxyFunc inner);

}  // namespace zt::xnet
