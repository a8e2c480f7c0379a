// Proxy dialers from a proxy URL or from the proxy environment variables.
//
// FromURL: "socks5://user:password@host:port" (also "socks://"; port 1080 when absent) gives a
// Socks5 dialer that reaches the proxy with `forward`. Errors: "proxy: invalid URL",
// "proxy: invalid Host <host>", "proxy: invalid port in <host>", "proxy: unknown scheme: <s>".
//
// FromEnvironment: the first of SOCKS_SERVER, ALL_PROXY, all_proxy that yields a dialer (a value
// without "://" means "socks://"; values that do not read, or name another scheme, are passed
// over), wrapped in a PerHost with the NO_PROXY (or no_proxy) rules when those are set; Direct()
// itself when none does.
//
// handshakeTimeout bounds each SOCKS5 exchange (see Socks5). Thread-safe.
#pragma once

#include <memory>

#include "platform/http/url.h"
#include "platform/net/conn.h"
#include "platform/net/tcp.h"

namespace zt::xnet::proxy {

Result<std::shared_ptr<net::Dialer>> FromURL(const http::Url& url,
                                             std::shared_ptr<net::Dialer> forward,
                                             net::Duration handshakeTimeout);

std::shared_ptr<net::Dialer> FromEnvironment(net::Duration handshakeTimeout);

}  // namespace zt::xnet::proxy
