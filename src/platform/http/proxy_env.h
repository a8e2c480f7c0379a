// Proxies from the environment, the classic way: HTTP_PROXY (or http_proxy) for "http" requests,
// HTTPS_PROXY (or https_proxy) for "https" requests; never for the local host (localhost and
// loopback addresses) nor for hosts that NO_PROXY (or no_proxy) lists.
//
// NO_PROXY is a comma-separated list of "*" (everything), IP addresses, CIDR networks, and host
// names, each optionally with ":port"; "example.com" also covers its subdomains, ".example.com"
// and "*.example.com" only them. A proxy value without a scheme means "http://".
// Pure apart from the environment it reads; thread-safe.
#pragma once

#include <string>

#include "platform/http/transport.h"

namespace zt::http {

struct ProxyEnv {
  std::string httpProxy, httpsProxy, noProxy;

  // Reads the variables now.
  static ProxyEnv Read();

  // The proxy for a request URL, none for a direct connection; an error for a proxy value that
  // does not read as a URL: `invalid proxy address "<value>": <reason>`.
  Result<std::optional<Url>> ProxyFor(const Url& target) const;
};

// A ProxyFunc over the environment as it is at the call.
ProxyFunc ProxyFromEnvironment();

}  // namespace zt::http
