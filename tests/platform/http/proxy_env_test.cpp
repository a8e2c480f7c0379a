#include "platform/http/proxy_env.h"

#include <gtest/gtest.h>

namespace zt::http {
namespace {

std::string proxyFor(const ProxyEnv& env, const char* target) {
  auto [u, err] = Url::Parse(target);
  EXPECT_FALSE(err);
  auto [p, perr] = env.ProxyFor(u);
  if (perr) return "error: " + perr.message();
  return p ? p->scheme + "://" + p->host : "direct";
}

TEST(ProxyEnvTest, PicksTheProxyByScheme) {
  ProxyEnv env{"http://hp:3128", "hsp:8443", ""};
  EXPECT_EQ(proxyFor(env, "http://example.com/"), "http://hp:3128");
  EXPECT_EQ(proxyFor(env, "https://example.com/"), "http://hsp:8443") << "no scheme means http";
  EXPECT_EQ(proxyFor(ProxyEnv{"", "", ""}, "https://example.com/"), "direct");
  EXPECT_EQ(proxyFor(ProxyEnv{"http://hp:1", "", ""}, "https://example.com/"), "direct");
}

TEST(ProxyEnvTest, LocalHostAndNoProxyGoDirect) {
  ProxyEnv env{"", "http://p:1",
               " example.com, .sub.org, *.star.net, 10.0.0.0/8, 192.168.1.5, ports.io:8443 , *x"};
  const std::pair<const char*, const char*> cases[] = {
      {"https://localhost/", "direct"},
      {"https://127.0.0.7/", "direct"},
      {"https://[::1]/", "direct"},
      {"https://example.com/", "direct"},
      {"https://EXAMPLE.com/", "direct"},
      {"https://a.example.com/", "direct"},
      {"https://notexample.com/", "http://p:1"},
      {"https://sub.org/", "http://p:1"},
      {"https://a.sub.org/", "direct"},
      {"https://star.net/", "http://p:1"},
      {"https://b.star.net/", "direct"},
      {"https://10.9.8.7/", "direct"},
      {"https://11.0.0.1/", "http://p:1"},
      {"https://192.168.1.5/", "direct"},
      {"https://192.168.1.6/", "http://p:1"},
      {"https://ports.io:8443/", "direct"},
      {"https://ports.io/", "http://p:1"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(proxyFor(env, target), want) << target;
  EXPECT_EQ(proxyFor(ProxyEnv{"", "http://p:1", "*"}, "https://any.where/"), "direct");
}

TEST(ProxyEnvTest, UnreadableProxyValueFailsTheRequest) {
  ProxyEnv env{"", "http://p\t", ""};
  EXPECT_EQ(proxyFor(env, "https://example.com/"),
            R"(error: invalid proxy address "http://p\t": )"
            R"(parse "http://p\t": net/url: invalid control character in URL)");
}

}  // namespace
}  // namespace zt::http
