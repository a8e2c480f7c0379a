// URLs and the proxy settings built from them: the URL parser with its password masking, proxy
// URLs and NO_PROXY lists as the HTTP layer reads them from the environment, SOCKS5 proxy URLs,
// the bypass rules of the proxy dialer, and AWS endpoint URLs (AWS_ENDPOINT_URL...).
// Invariants: masking is idempotent; an endpoint is http or https with a host; "*" in NO_PROXY and
// a local target never use a proxy; a bypass rule naming a host sends that host to the bypass
// dialer whatever the other rules are.
#include <memory>
#include <string>
#include <tuple>

#include "check.h"
#include "platform/aws/endpoint.h"
#include "platform/http/proxy_env.h"
#include "platform/http/url.h"
#include "xnet/proxy/from_url.h"
#include "xnet/proxy/per_host.h"

namespace {

using namespace zt;
using fuzz::Check;

// A dialer that only counts its calls.
class CountingDialer : public net::Dialer {
 public:
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context*, std::string_view,
                                                 std::string_view) override {
    ++calls;
    return {nullptr, Error("not dialed")};
  }
  int calls = 0;
};

std::optional<http::Url> ParseUrl(std::string_view text) {
  auto [u, err] = http::Url::Parse(text);
  if (err) return std::nullopt;
  return u;
}

void CheckUrl(std::string_view in) {
  const std::string masked = http::Redacted(in);
  Check(http::Redacted(masked) == masked, "masking a masked URL changes nothing");
  const auto u = ParseUrl(in);
  if (!u) return;
  std::ignore = u->Hostname();
  std::ignore = u->Port();
  Check(!u->RequestUri().empty(), "a request URI is never empty");
  auto forward = std::make_shared<CountingDialer>();
  if (auto [dialer, err] = xnet::proxy::FromURL(*u, forward, {}); !err) {
    Check(dialer != nullptr, "a proxy URL that reads gives a dialer");
  }
}

void CheckEndpoint(std::string_view in) {
  if (auto [ep, err] = aws::ParseEndpointUrl(in); !err) {
    Check((ep.scheme == "http" || ep.scheme == "https") && !ep.host.empty(),
          "an endpoint is http or https with a host");
  }
}

void CheckProxyEnv(std::string_view in) {
  const std::string value(in);
  const http::ProxyEnv fromInput{value, value, "10.0.0.0/8,.internal"};
  const http::ProxyEnv noProxyInput{"http://proxy:3128", "socks5://proxy:1080", value};
  const http::ProxyEnv everything{value, value, value + ",*"};
  for (const char* target :
       {"http://db.example.com:27017/", "https://10.1.2.3/", "http://localhost/",
        "https://[2001:db8::1]:8443/x", "http://127.0.0.1:8080/"}) {
    const http::Url t = *ParseUrl(target);
    std::ignore = fromInput.ProxyFor(t);
    std::ignore = noProxyInput.ProxyFor(t);
    auto [proxy, err] = everything.ProxyFor(t);
    Check(!err && !proxy, "\"*\" in NO_PROXY means no proxy");
  }
  if (const auto t = ParseUrl(in)) {
    std::ignore = fromInput.ProxyFor(*t);
    std::ignore = noProxyInput.ProxyFor(*t);
    if (t->Hostname() == "localhost") {
      auto [proxy, err] = noProxyInput.ProxyFor(*t);
      Check(!err && !proxy, "a local target gets no proxy");
    }
  }
}

void CheckBypassRules(std::string_view in) {
  auto def = std::make_shared<CountingDialer>();
  auto bypass = std::make_shared<CountingDialer>();
  xnet::proxy::PerHost rules(def, bypass);
  rules.AddFromString(std::string(in) + ",db.example.com");
  for (const char* address : {"10.1.2.3:80", "[2001:db8::1]:443", "x.internal:1", "localhost:1"}) {
    std::ignore = rules.Dial("tcp", address);
  }
  std::ignore = rules.Dial("tcp", std::string(in) + ":80");
  const int before = bypass->calls;
  std::ignore = rules.Dial("tcp", "db.example.com:27017");
  Check(bypass->calls == before + 1, "a host named by a rule goes to the bypass dialer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::Text(data, size);
  CheckUrl(in);
  CheckProxyEnv(in);
  CheckBypassRules(in);
  CheckEndpoint(in);
  return 0;
}
