#include "platform/http/url.h"

#include <gtest/gtest.h>

#include "platform/http/header.h"

namespace zt::http {
namespace {

TEST(UrlTest, ReadsTheParts) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* user;
    const char* password;
    const char* requestUri;
    const char* opaque;
  };
  const Case cases[] = {
      {"https://api.example.com/api/v2/hosts?multi=true", "https", "api.example.com",
       "api.example.com", "", "", "", "/api/v2/hosts?multi=true", ""},
      {"HTTP://Example.com:8080", "http", "Example.com:8080", "Example.com", "8080", "", "", "/",
       ""},
      {"socks5://u%40x:p%3Aw@[::1]:1080", "socks5", "[::1]:1080", "::1", "1080", "u@x", "p:w", "/",
       ""},
      {"socks5://proxy:65536", "socks5", "proxy:65536", "proxy", "65536", "", "", "/", ""},
      {"localhost:1080", "localhost", "", "", "", "", "", "/", "1080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto [u, err] = Url::Parse(c.text);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.Hostname(), c.hostname);
    EXPECT_EQ(u.Port(), c.port);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.RequestUri(), c.requestUri);
    EXPECT_EQ(u.opaque, c.opaque);
    EXPECT_EQ(u.raw, c.text);
  }
}

TEST(UrlTest, UserWithoutPasswordIsTold) {
  auto [u, err] = Url::Parse("socks5://bob@proxy");
  ASSERT_FALSE(err);
  EXPECT_TRUE(u.hasUser);
  EXPECT_FALSE(u.hasPassword);
  auto [v, err2] = Url::Parse("socks5://bob:@proxy");
  ASSERT_FALSE(err2);
  EXPECT_TRUE(v.hasPassword);
  EXPECT_EQ(v.password, "");
}

TEST(UrlTest, RejectsMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://host:port/", R"(parse "http://host:port/": invalid port ":port" after host)"},
      {"://x", R"(parse "://x": missing protocol scheme)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://x/\n", R"(parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://[::1/", R"(parse "http://[::1/": missing ']' in host)"},
      {"1.2.3.4:80/x", R"(parse "1.2.3.4:80/x": first path segment in URL cannot contain colon)"},
      {"http://u:s3cret@host:port/",
       R"(parse "http://u:xxxxx@host:port/": invalid port ":port" after host)"},
  };
  for (const auto& [text, want] : cases) {
    auto [u, err] = Url::Parse(text);
    EXPECT_EQ(err.message(), want);
  }
}

TEST(UrlTest, RedactedMasksOnlyThePassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://user:secret@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"socks5://u:p@a@h:1080/x?y=z:w@v", "socks5://u:xxxxx@h:1080/x?y=z:w@v"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"http://proxy:3128/a:b@c", "http://proxy:3128/a:b@c"},
      {"https://:only@h", "https://:xxxxx@h"},
      {"not a url: x@y", "not a url: x@y"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Redacted(text), want) << text;
}

TEST(HeaderTest, KeysAreCanonicalAndSetReplacesEveryValue) {
  Header h;
  h.Add("content-type", "a");
  h.Add("CONTENT-TYPE", "b");
  h.Add("x-custom-thing", "1");
  EXPECT_EQ(h.Values("Content-Type"), (std::vector<std::string>{"a", "b"}));
  h.Set("content-Type", "c");
  EXPECT_EQ(h.Values("content-type"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(h.Fields().front().first, "Content-Type");
  EXPECT_EQ(h.Get("X-Custom-Thing"), "1");
  EXPECT_EQ(Header::CanonicalKey("bad key"), "bad key");
  h.Del("x-custom-thing");
  EXPECT_FALSE(h.Has("X-Custom-Thing"));
}

}  // namespace
}  // namespace zt::http
