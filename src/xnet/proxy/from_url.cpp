#include "xnet/proxy/from_url.h"

#include <charconv>
#include <cstdlib>

#include "platform/net/address.h"
#include "xnet/proxy/direct.h"
#include "xnet/proxy/per_host.h"
#include "xnet/proxy/socks5.h"

namespace zt::xnet::proxy {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

Result<std::shared_ptr<net::Dialer>> FromURL(const http::Url& url,
                                             std::shared_ptr<net::Dialer> forward,
                                             net::Duration handshakeTimeout) {
  if (url.host.empty() || url.scheme.empty()) return {nullptr, Error("proxy: invalid URL")};
  std::string user, password;
  if (url.hasUser) {
    user = url.user;
    if (url.hasPassword) password = url.password;
  }
  std::string addr = url.host;
  if (auto [hp, err] = net::SplitHostPort(url.host); err) {
    if (net::SplitHostPort(url.host + ":1080").err) {
      return {nullptr, Error("proxy: invalid Host " + url.host)};
    }
    addr = url.host + ":1080";
  } else {
    int port = 0;
    auto [end, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
    if (hp.port.empty() || ec != std::errc() || end != hp.port.data() + hp.port.size() ||
        port < 1 || port > 65535) {
      return {nullptr, Error("proxy: invalid port in " + url.host)};
    }
  }
  if (url.scheme == "socks5" || url.scheme == "socks") {
    return {
        std::make_shared<Socks5>(user, password, "tcp", addr, std::move(forward), handshakeTimeout),
        {}};
  }
  return {nullptr, Error("proxy: unknown scheme: " + url.scheme)};
}

std::shared_ptr<net::Dialer> FromEnvironment(net::Duration handshakeTimeout) {
  std::shared_ptr<net::Dialer> direct = Direct();
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    std::string value = env(name);
    if (value.empty()) continue;
    if (value.find("://") == std::string::npos) value = "socks://" + value;
    auto [url, perr] = http::Url::Parse(value);
    if (perr) continue;
    auto [dialer, err] = FromURL(url, direct, handshakeTimeout);
    if (err) continue;
    std::string noProxy = env("NO_PROXY");
    if (noProxy.empty()) noProxy = env("no_proxy");
    if (noProxy.empty()) return dialer;
    auto perHost = std::make_shared<PerHost>(dialer, direct);
    perHost->AddFromString(noProxy);
    return perHost;
  }
  return direct;
}

}  // namespace zt::xnet::proxy
