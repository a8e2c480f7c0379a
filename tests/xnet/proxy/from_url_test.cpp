/*
 * Checks how a proxy URL or the proxy variables turn into a dialer, and to which of two dialers
 * PerHost hands a destination. No network connection is needed: the dialers made are examined
 * through their accessors after a dynamic_cast, and PerHost is given Recorders that note the
 * address and fail. The environment tests change variables between calls and expect
 * FromEnvironment to read them afresh each time.
 */
#include "xnet/proxy/from_url.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "xnet/proxy/direct.h"
#include "xnet/proxy/per_host.h"
#include "xnet/proxy/socks5.h"

namespace zt::xnet::proxy {
namespace {

using namespace std::chrono_literals;

// Records the addresses it is asked for and fails every dial.
class Recorder final : public net::Dialer {
 public:
  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context*, std::string_view,
                                                 std::string_view address) override {
    last = std::string(address);
    // The fixed text lets a test tell a dial that reached a Recorder from an error that PerHost
    // raised itself.
    return {nullptr, Error("recorded")};
  }
  std::string last;
};

// Text that does not parse fails the test here, so the errors compared by callers come from
// FromURL and not from the URL parser.
Result<std::shared_ptr<net::Dialer>> fromText(const std::string& text) {
  auto [u, err] = http::Url::Parse(text);
  EXPECT_FALSE(err) << err.message();
  return FromURL(u, Direct(), 1s);
}

TEST(FromUrlTest, MakesSocks5DialersAndRejectsTheRest) {
  struct Case {
    const char* url;
    const char* addr;  // of the dialer, or the error
    const char* user;
    const char* password;
  };
  // A missing port becomes 1080, the password is percent-decoded (p%40ss gives p@ss), and an IPv6
  // host keeps its brackets. Ports 0 and 65536 lie just outside the valid range on either side.
  const Case cases[] = {
      {"socks5://proxy:1081", "proxy:1081", "", ""},
      {"SOCKS5://proxy", "proxy:1080", "", ""},
      {"socks://u:p%40ss@[::1]:9050", "[::1]:9050", "u", "p@ss"},
      {"socks5://u@proxy", "proxy:1080", "u", ""},
      {"socks5://proxy:0", "proxy: invalid port in proxy:0", "", ""},
      {"socks5://proxy:65536", "proxy: invalid port in proxy:65536", "", ""},
      {"http://proxy:3128", "proxy: unknown scheme: http", "", ""},
      {"socks5:///nohost", "proxy: invalid URL", "", ""},
      {"socks5://a]b", "proxy: invalid Host a]b", "", ""},
  };
  for (const Case& c : cases) {
    auto [d, err] = fromText(c.url);
    // The addr column serves both outcomes, so an unexpected success fails too: a dialer's address
    // never equals an error text.
    if (err) {
      EXPECT_EQ(err.message(), c.addr) << c.url;
      continue;
    }
    auto* s = dynamic_cast<Socks5*>(d.get());
    ASSERT_TRUE(s) << c.url;
    EXPECT_EQ(s->Addr(), c.addr) << c.url;
    EXPECT_EQ(s->User(), c.user) << c.url;
    EXPECT_EQ(s->Password(), c.password) << c.url;
    EXPECT_EQ(s->Forward(), Direct());
  }
}

// Sets the proxy variables for one test and restores a clean environment after it.
struct EnvTest : ::testing::Test {
  static constexpr const char* kVars[] = {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY",
                                          "no_proxy"};
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* v : kVars) unsetenv(v);
  }
  // Returning a text instead of dereferencing a failed cast makes a wrong dialer type show up as a
  // readable mismatch.
  static std::string socksAddr(const std::shared_ptr<net::Dialer>& d) {
    auto* s = dynamic_cast<Socks5*>(d.get());
    return s ? s->Addr() : "not socks5";
  }
};

TEST_F(EnvTest, PicksTheFirstUsableVariable) {
  // This compares pointers, so it depends on Direct() returning the same shared object at every
  // call.
  EXPECT_EQ(FromEnvironment(1s), Direct());
  setenv("ALL_PROXY", "proxy.local:1081", 1);
  EXPECT_EQ(socksAddr(FromEnvironment(1s)), "proxy.local:1081");
  setenv("ALL_PROXY", "proxy.local", 1);
  EXPECT_EQ(socksAddr(FromEnvironment(1s)), "proxy.local:1080");
  setenv("SOCKS_SERVER", "socks5://first:1", 1);
  EXPECT_EQ(socksAddr(FromEnvironment(1s)), "first:1");
  // Port 0 makes this value unusable, and the search moves on to ALL_PROXY, which still holds
  // proxy.local from above.
  setenv("SOCKS_SERVER", "socks5://bad:0", 1);
  EXPECT_EQ(socksAddr(FromEnvironment(1s)), "proxy.local:1080") << "unusable values are skipped";

  clear();
  // A web proxy is no SOCKS5 proxy, so it counts as unusable; with no other variable set the
  // result is the direct dialer. Once all_proxy is set below, the search passes over this value
  // and reaches it.
  setenv("ALL_PROXY", "http://web:3128", 1);
  EXPECT_EQ(FromEnvironment(1s), Direct());
  setenv("all_proxy", "lower:5", 1);
  EXPECT_EQ(socksAddr(FromEnvironment(1s)), "lower:5");
}

TEST_F(EnvTest, NoProxyMakesAPerHostDialer) {
  setenv("ALL_PROXY", "proxy.local:1081", 1);
  setenv("no_proxy", "localhost, 10.0.0.0/8,*.internal.example,192.168.1.5", 1);
  auto d = FromEnvironment(1s);
  // Setting no_proxy changes the type of the result: the SOCKS5 dialer becomes the default inside
  // a PerHost.
  auto* ph = dynamic_cast<PerHost*>(d.get());
  ASSERT_TRUE(ph);
  EXPECT_EQ(socksAddr(ph->Def()), "proxy.local:1081");
}

TEST(PerHostTest, BypassRulesFromAList) {
  auto def = std::make_shared<Recorder>();
  auto bypass = std::make_shared<Recorder>();
  PerHost ph(def, bypass);
  ph.AddFromString(
      "localhost, 10.0.0.0/8,*.internal.example,192.168.1.5,,bad/cidr, .dot.example,Trail.Example."
      ",2001:db8::/32");
  // The flag means bypassed. "*.internal.example" covers the domain itself and names at any depth
  // below it, but not xinternal.example. ".dot.example" matches only that literal host, a trailing
  // dot in a rule is dropped, and names are compared with regard to case. An IPv4-mapped IPv6
  // address matches its IPv4 rule. The empty entry and "bad/cidr" are passed over without ending
  // the list, as the rules after them still work.
  const std::pair<const char*, bool> cases[] = {
      {"localhost:80", true},
      {"10.1.2.3:80", true},
      {"11.1.2.3:80", false},
      {"internal.example:443", true},
      {"a.b.internal.example:443", true},
      {"xinternal.example:443", false},
      {"192.168.1.5:22", true},
      {"192.168.1.6:22", false},
      {"[::ffff:192.168.1.5]:22", true},
      {"[2001:db8::7]:22", true},
      {"dot.example:1", false},
      {"a.dot.example:1", false},
      {".dot.example:1", true},
      {"Trail.Example:1", true},
      {"trail.example:1", false},
      {"LOCALHOST:80", false},
      {"example.com:443", false},
  };
  for (const auto& [addr, bypassed] : cases) {
    // Both are emptied so that an address left from an earlier case cannot pass for this one.
    def->last.clear();
    bypass->last.clear();
    EXPECT_EQ(ph.Dial("tcp", addr).err.message(), "recorded") << addr;
    EXPECT_EQ((bypassed ? bypass : def)->last, addr) << addr;
  }
  // The address is split before a dialer is chosen, so the error is not "recorded".
  EXPECT_EQ(ph.Dial("tcp", "nocolon").err.message(), "address nocolon: missing port in address");
}

}  // namespace
}  // namespace zt::xnet::proxy
