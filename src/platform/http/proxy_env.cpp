/*
 * Picks the proxy for a request URL from a snapshot of the environment. ProxyFor chooses the value
 * by scheme, lets useProxy test the target against the exemptions, and parses the value last, so a
 * malformed one gives no error for an exempt target.
 */
#include "platform/http/proxy_env.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/net/address.h"
#include "platform/text/text.h"

namespace zt::http {

namespace {

std::string env(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  // An empty upper-case variable counts as unset.
  if (!v || !*v) v = std::getenv(lower);
  return v ? v : "";
}

std::string lowerTrimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// True when a request to host and port may go through the proxy under the NO_PROXY list.
bool useProxy(const std::string& noProxy, const std::string& hostIn, const std::string& port) {
  std::string host = lowerTrimmed(hostIn);
  if (host == "localhost") return false;
  // Only a literal address parses here; names are not resolved, so a network in the list never
  // matches a host given by name.
  auto ip = net::Ip::Parse(host);
  if (ip && ip->IsLoopback()) return false;

  std::string_view list = noProxy;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string p = lowerTrimmed(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (p.empty()) continue;
    if (p == "*") return false;
    if (auto [cidr, err] = net::IpNet::Parse(p); !err) {
      if (ip && cidr.Contains(*ip)) return false;
      continue;
    }
    std::string phost = p, pport;
    if (auto [hp, err] = net::SplitHostPort(p); !err) {
      // An entry such as ":8080" names no host and is skipped, which also keeps phost[0] below
      // valid.
      if (hp.host.empty()) continue;
      phost = hp.host;
      pport = hp.port;
    }
    if (auto pip = net::Ip::Parse(phost)) {
      if (ip && *ip == *pip && (pport.empty() || pport == port)) return false;
      continue;
    }
    if (phost.rfind("*.", 0) == 0) phost = phost.substr(1);
    // "example.com" becomes ".example.com" with matchHost set: "api.example.com" matches by
    // suffix, "example.com" by the equality test, and "badexample.com" by neither because of the
    // dot. An entry that had the dot already matches by suffix alone.
    bool matchHost = phost[0] != '.';
    if (matchHost) phost = "." + phost;
    bool suffix = host.size() >= phost.size() &&
                  host.compare(host.size() - phost.size(), phost.size(), phost) == 0;
    if ((suffix || (matchHost && host == phost.substr(1))) && (pport.empty() || pport == port)) {
      return false;
    }
  }
  return true;
}

Result<Url> parseProxy(const std::string& value) {
  auto [u, err] = Url::Parse(value);
  if (err || u.scheme.empty() || u.host.empty()) {
    if (auto [withScheme, err2] = Url::Parse("http://" + value); !err2) return {withScheme, {}};
  }
  if (err) return {{}, Error("invalid proxy address " + text::Quote(value) + ": " + err.message())};
  return {u, {}};
}

}  // namespace

ProxyEnv ProxyEnv::Read() {
  return {env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"),
          env("NO_PROXY", "no_proxy")};
}

Result<std::optional<Url>> ProxyEnv::ProxyFor(const Url& target) const {
  const std::string* value = nullptr;
  if (target.scheme == "https") {
    value = &httpsProxy;
  } else if (target.scheme == "http") {
    value = &httpProxy;
  }
  if (!value || value->empty()) return {std::nullopt, {}};
  std::string port = target.Port();
  // Filled in so that an entry "example.com:443" also covers an https URL that names no port.
  if (port.empty()) port = target.scheme == "https" ? "443" : "80";
  if (!useProxy(noProxy, target.Hostname(), port)) return {std::nullopt, {}};
  auto [u, err] = parseProxy(*value);
  if (err) return {std::nullopt, err};
  return {u, {}};
}

ProxyFunc ProxyFromEnvironment() {
  // The capture is initialised when ProxyFromEnvironment is called, so requests use that copy and
  // do not read the environment again.
  return [env = ProxyEnv::Read()](const Url& target) { return env.ProxyFor(target); };
}

}  // namespace zt::http
