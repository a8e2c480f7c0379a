/*
 * Each test calls NetSetup and then sends real requests through http::DefaultClient(), so what is
 * checked is the effect of the setup on a request rather than the settings themselves. Results are
 * read from the body or exact error text, and where routing matters also from what a scripted
 * proxy, the recording server or the log saw. NetSetup and the proxy variables act on the whole
 * process, so a test sets its variables before it calls NetSetup, and the fixture undoes both
 * afterwards. Peers listen on local ports and must stay alive until the requests that use them
 * have finished.
 */
#include "xnet/net_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/http/client.h"
#include "testing/logcapture/log_capture.h"
#include "testing/peers/http_server.h"
#include "testing/peers/proxies.h"
#include "testing/peers/recording_server.h"
#include "testing/peers/silent.h"
#include "testing/peers/socks5_peer.h"
#include "testing/peers/test_ca.h"
#include "xnet/root_certs.h"

namespace zt::xnet {
namespace {

using namespace std::chrono_literals;
using peers::HttpServer;
using peers::RecordingServer;
using peers::ServerRequest;
using peers::ServerResponse;

// Every test starts from a clean proxy environment.
class NetSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { clearEnv(); }
  void TearDown() override {
    // The variables go first, then a plain setup replaces whatever proxy, limits or certificate
    // choice the test installed; otherwise the next test would send its requests with them.
    clearEnv();
    ASSERT_FALSE(NetSetup("", false, false));
  }
  static void clearEnv() {
    // Both spellings are listed because a value inherited from the shell that started the tests
    // could otherwise decide the outcome of an "auto" case.
    for (const char* v : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy",
                          "HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy"}) {
      unsetenv(v);
    }
  }

  // A GET through the default client: the body, or the error.
  static std::string get(const std::string& url) {
    // Folds the three places a request can fail into one string, so a test compares a single
    // value. The status code is not looked at: an answer with an error status still yields its
    // body.
    auto [req, rerr] = http::NewRequest("GET", url);
    if (rerr) return "error: " + rerr.message();
    auto [resp, err] = http::DefaultClient()->Do(req);
    if (err) return "error: " + err.message();
    auto [body, berr] = resp.body.ReadAll();
    return berr ? "error: " + berr.message() : body;
  }

  // GoogleTest builds a new fixture for each test, so the list of recorded requests starts empty
  // every time.
  RecordingServer server{{200, "OK", {}, "hello"}};
  std::string serverUrl() const {
    return "http://localhost:" + std::to_string(server.Port()) + "/";
  }

  // An HTTPS server with a certificate of ca that answers "secure".
  static std::unique_ptr<HttpServer> secureServer(const peers::TestCa& ca) {
    // The callers declare the CA before the server, so that it is destroyed after the server.
    return std::make_unique<HttpServer>(
        [](const ServerRequest&) {
          return ServerResponse{200, "OK", {}, "secure"};
        },
        HttpServer::Tls{ca.CertFile(), ca.KeyFile()});
  }
};

// The failures arise at different stages: an unsupported scheme, a port that parses as a number
// but is out of range (0), and a port that the URL parser itself turns down. NetSetup must report
// each as its return value, before any request is made.
TEST_F(NetSetupTest, BadProxyUrisFail) {
  EXPECT_EQ(NetSetup("ftp://proxy:21", false, false).message(), "unknown scheme ftp");
  EXPECT_EQ(NetSetup("socks5://proxy:0", false, false).message(), "proxy: invalid port in proxy:0");
  EXPECT_EQ(NetSetup("http://proxy:x", false, false).message(),
            R"(parse "http://proxy:x": invalid port ":x" after host)");
}

TEST_F(NetSetupTest, NoProxyAndAutoWithoutVariablesDialDirectly) {
  // SetUp has cleared the variables, so "auto" finds nothing and has to behave exactly like the
  // empty URI.
  for (const char* uri : {"", "auto"}) {
    ASSERT_FALSE(NetSetup(uri, false, false));
    EXPECT_EQ(get(serverUrl()), "hello") << uri;
  }
}

TEST_F(NetSetupTest, SocksProxyGetsTheNameUnresolved) {
  peers::Microsocks socks;
  // The upper-case scheme is deliberate input: schemes match without regard to case.
  ASSERT_FALSE(NetSetup("SOCKS5://" + socks.Addr(), false, false));
  EXPECT_EQ(get(serverUrl()), "hello");

  // A scripted proxy shows what is asked of it.
  peers::Socks5Peer refusing(
      {std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)});
  // The script answers the greeting with 05 00 (no authentication), sends nothing for the skipped
  // password step, and answers CONNECT with reply code 5, connection refused. The explicit lengths
  // 2 and 10 are needed because the replies contain zero bytes, at which a plain literal would
  // end.
  ASSERT_FALSE(NetSetup("socks://" + refusing.Addr(), false, false));
  EXPECT_EQ(get(serverUrl()), "error: Get \"" + serverUrl() + "\": proxy: SOCKS5 proxy at " +
                                  refusing.Addr() + " failed to connect: connection refused");
  // Dropping the first 3 bytes removes the greeting 05 01 00. What remains is the CONNECT request:
  // address type 3 (a name), length 9, "localhost", then the port with its high byte first, so
  // port 8080 would be 1f 90. A client that resolved the name itself would send type 1 or 4 here.
  EXPECT_EQ(refusing.Received().substr(3), std::string("\x05\x01\x00\x03\x09localhost", 14) +
                                               static_cast<char>(server.Port() >> 8) +
                                               static_cast<char>(server.Port() & 0xff));
}

TEST_F(NetSetupTest, SocksProxyWithoutPortUses1080) {
  // Nothing may be listening on local port 1080 when this runs, since the default port is read
  // from the text of the failed dial.
  ASSERT_FALSE(NetSetup("socks5://127.0.0.1", false, false));
  std::string got = get(serverUrl());
  EXPECT_NE(got.find("dial tcp 127.0.0.1:1080: "), std::string::npos) << got;
}

TEST_F(NetSetupTest, AutoTakesASocksProxyFromTheEnvironment) {
  peers::Socks5Peer refusing(
      {std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)});
  // The value is a bare host:port with no scheme, which is still taken as a SOCKS5 proxy.
  setenv("ALL_PROXY", refusing.Addr().c_str(), 1);
  ASSERT_FALSE(NetSetup("auto", false, false));
  EXPECT_NE(get(serverUrl()).find("failed to connect: connection refused"), std::string::npos);
  EXPECT_EQ(refusing.Connections(), 1);
}

TEST_F(NetSetupTest, AutoTakesSocksProxiesFromTheHttpProxyVariables) {
  peers::TestCa ca;
  auto tls = secureServer(ca);
  // 0.0.0.0 reaches the local servers but, unlike localhost, is not exempt from the proxy.
  const std::string tlsUrl = "https://0.0.0.0:" + std::to_string(tls->Port()) + "/";
  const std::string plainUrl = "http://0.0.0.0:" + std::to_string(server.Port()) + "/";
  struct Case {
    const char* variable;
    std::string url, body;
  };
  for (const Case& c :
       {Case{"HTTPS_PROXY", tlsUrl, "secure"}, Case{"HTTP_PROXY", plainUrl, "hello"}}) {
    clearEnv();
    peers::Microsocks socks;
    setenv(c.variable, ("socks5://" + socks.Addr()).c_str(), 1);
    // Certificate checks are skipped because the server's certificate comes from a test CA, which
    // CertificateChoices shows is refused otherwise.
    ASSERT_FALSE(NetSetup("auto", false, true));
    EXPECT_EQ(get(c.url), c.body) << c.variable;

    // A scripted proxy shows that the request went to it, unless NO_PROXY names the host.
    peers::Socks5Peer refusing(
        {std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)});
    // Changing a variable is followed by another NetSetup call each time, so that the new value is
    // in force for the next request.
    setenv(c.variable, ("socks5://" + refusing.Addr()).c_str(), 1);
    ASSERT_FALSE(NetSetup("auto", false, true));
    EXPECT_EQ(get(c.url), "error: Get \"" + c.url + "\": proxy: SOCKS5 proxy at " +
                              refusing.Addr() + " failed to connect: connection refused")
        << c.variable;
    EXPECT_EQ(refusing.Connections(), 1) << c.variable;
    setenv("NO_PROXY", "0.0.0.0", 1);
    ASSERT_FALSE(NetSetup("auto", false, true));
    EXPECT_EQ(get(c.url), c.body) << c.variable;
    // The count is cumulative, so staying at 1 proves that the last request went past the proxy,
    // while the body above proves that it arrived.
    EXPECT_EQ(refusing.Connections(), 1) << c.variable;
  }
}

TEST_F(NetSetupTest, TheClientsLimitEndsADialInProgress) {
  testing::LogCapture logs(log::kDebug);
  peers::SilentListener full;
  Limits limits;
  // The two limits lie far apart so that the elapsed time tells which one fired: about 30ms for
  // the overall limit, 20s for the dial. The 10s bound below leaves a slow machine plenty of room.
  limits.dial = 20s;
  limits.overall = 30ms;
  ASSERT_FALSE(NetSetup("", false, false, limits));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("http://" + full.Addr() + "/"),
            "error: Get \"http://" + full.Addr() +
                "/\": net/http: request canceled (Client.Timeout exceeded while awaiting headers)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "not the dial limit";
  const std::string dialLine =
      "Dial(true, tcp, " + full.Addr() + ", 20s, 0s) failed: net/http: request canceled";
  // Lines() does not wait, so this relies on the failed dial being logged before get returns. Only
  // the end of a line is compared, and other lines may be present at this level.
  auto lines = logs.Lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.ends_with(dialLine);
  })) << ::testing::PrintToString(lines);
}

TEST_F(NetSetupTest, HttpProxyCarriesEveryRequest) {
  peers::Tinyproxy tiny;
  ASSERT_FALSE(NetSetup(tiny.Url(), false, false));
  // With the proxy named by URI, even a localhost address goes through it, unlike the case of a
  // proxy taken from the HTTP variables.
  EXPECT_EQ(get(serverUrl() + "a?b=c"), "hello");
  const std::vector<ServerRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // The server sees only path and query, and the Via header that the proxy added is the evidence
  // that the request did not arrive directly.
  EXPECT_EQ(seen[0].target, "/a?b=c");
  EXPECT_TRUE(seen[0].Header("Via")) << "the request came through the proxy";
}

TEST(HttpProxyTest, TheMachinesOwnEndpointsGoDirect) {
  auto [proxy, perr] = http::Url::Parse("http://user:pw@proxy.example:3128");
  ASSERT_FALSE(perr);
  // The wrapped function names a proxy for every URL, so an empty choice can only come from
  // ExceptHostsOwnEndpoints.
  http::ProxyFunc choose = ExceptHostsOwnEndpoints(
      [proxy](const http::Url&) { return Result<std::optional<http::Url>>{proxy, {}}; });
  // The flag tells whether the proxy is used. [fd00:ec2:0::23] is another spelling of
  // [fd00:ec2::23], so addresses have to be compared by value and not as text. The entries marked
  // true include near misses, such as a host name that merely begins with 169.254 and an address
  // that differs in its last group. Loopback also stays proxied here, as this function exempts
  // only the listed kind of endpoint.
  const std::pair<const char*, bool> cases[] = {
      {"http://169.254.169.254/latest/meta-data/", false},
      {"http://169.254.170.2/v2/credentials", false},
      {"http://169.254.170.23/v1/credentials", false},
      {"http://[fd00:ec2::23]/v1/credentials", false},
      {"http://[fd00:ec2:0::23]:80/v1/credentials", false},
      {"http://[fd00:ec2::254]/latest/api/token", false},
      {"https://api.example.com/api", true},
      {"http://10.169.254.1/", true},
      {"http://[fd00:ec2::24]/", true},
      {"http://169.254.example.com/", true},
      {"http://127.0.0.1/", true},
  };
  for (const auto& [target, viaProxy] : cases) {
    auto [u, err] = http::Url::Parse(target);
    ASSERT_FALSE(err);
    auto [p, cerr] = choose(u);
    EXPECT_FALSE(cerr);
    EXPECT_EQ(p.has_value(), viaProxy) << target;
    if (p) {
      EXPECT_EQ(p->raw, proxy.raw);
    }
  }
}

TEST_F(NetSetupTest, NoProxyEverCarriesTheMachinesOwnEndpoints) {
  // Proxies that would refuse (SOCKS5) or answer (HTTP) every request see none: each request is
  // dialled directly (whatever answers there, or fails to, on this machine).
  Limits limits;
  // Four targets times six setups make 24 requests, and each may hang until a limit ends it. With
  // 1s overall the test is bounded at roughly 24 seconds.
  limits.dial = limits.tlsHandshake = limits.responseHeader = 300ms;
  limits.overall = 1s;
  peers::Socks5Peer socks(
      {std::string("\x05\x00", 2), "", std::string("\x05\x05\x00\x01\0\0\0\0\0\0", 10)});
  const std::string socksUri = "socks5://" + socks.Addr();
  const std::string httpUri = "http://127.0.0.1:" + std::to_string(server.Port());
  struct Setup {
    const char* variable;  // set to the URI for "auto"; none: the proxy URI names it
    std::string uri;
  };
  // SOCKS5 is tried by URI and through three variables, HTTP by URI and through one, because each
  // way of naming a proxy has to respect the exemption.
  const Setup setups[] = {{nullptr, socksUri},      {"ALL_PROXY", socksUri},
                          {"SOCKS_SERVER", socksUri}, {"HTTP_PROXY", socksUri},
                          {nullptr, httpUri},       {"HTTP_PROXY", httpUri}};
  for (const char* target :
       {"http://169.254.169.254/latest/api/token", "http://169.254.170.23/v1/credentials",
        "http://[fd00:ec2::23]/v1/credentials", "http://[fd00:ec2::254]/latest/api/token"}) {
    for (const Setup& setup : setups) {
      clearEnv();
      if (setup.variable) setenv(setup.variable, setup.uri.c_str(), 1);
      ASSERT_FALSE(NetSetup(setup.variable ? "auto" : setup.uri, false, false, limits));
      const std::string got = get(target);
      const std::string name = std::string(setup.variable ? setup.variable : "URI") + " " +
                               setup.uri + ", " + target + ": " + got;
      // "hello" would mean that the recording server had answered as an HTTP proxy; the word
      // "proxy" in an error would mean that the SOCKS5 peer had been asked.
      EXPECT_NE(got, "hello") << name;
      EXPECT_EQ(got.find("proxy"), std::string::npos) << name;
    }
  }
  // Checked once after the loops, as both counts add up over all 24 requests.
  EXPECT_EQ(socks.Connections(), 0);
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(NetSetupTest, CertificateChoices) {
  peers::TestCa ca;
  auto tls = secureServer(ca);
  std::string url = "https://localhost:" + std::to_string(tls->Port()) + "/";
  struct Case {
    bool builtinRoots, skipCerts, accepted;
  };
  // The test CA belongs to neither the default nor the built-in roots, so acceptance follows
  // skipCerts alone, whichever roots are chosen.
  for (Case c : {Case{false, false, false}, Case{true, false, false}, Case{false, true, true},
                 Case{true, true, true}}) {
    ASSERT_FALSE(NetSetup("", c.builtinRoots, c.skipCerts));
    std::string got = get(url);
    EXPECT_EQ(got == "secure", c.accepted) << c.builtinRoots << c.skipCerts << ": " << got;
  }
}

TEST_F(NetSetupTest, DefaultClientHasTheOverallLimit) {
  testing::LogCapture logs(log::kInfo);
  HttpServer slow([](const ServerRequest&) {
    // The answer is held back for 300ms, ten times the overall limit, so the client gives up
    // first.
    return ServerResponse{200, "OK", {}, "late", 300ms};
  });
  Limits limits;
  limits.overall = 30ms;
  ASSERT_FALSE(NetSetup("", false, false, limits));
  std::string got = get("http://" + slow.Addr() + "/slow");
  EXPECT_TRUE(got.ends_with("(Client.Timeout exceeded while awaiting headers)")) << got;
  // The cancellation may be logged by another task after get has returned, hence the wait for two
  // lines. The exact count is then asserted before indexing, which also shows that nothing else is
  // logged at info level.
  auto lines = logs.LinesAtLeast(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(R"(Cancelling request with uri "/slow")"), std::string::npos);
  EXPECT_NE(lines[1].find(R"(Request with uri "/slow" successfully cancelled after )"),
            std::string::npos);
}

TEST(RootCertsTest, BuiltInBundleIsTheBuildMachinesBundle) {
  std::ifstream in("/etc/ssl/certs/ca-certificates.crt");
  std::stringstream ss;
  ss << in.rdbuf();
  int n = CountPemCertificates(BuiltinRootsPem());
  // The lower bound keeps two empty bundles from passing as equal.
  EXPECT_GT(n, 100);
  EXPECT_EQ(n, CountPemCertificates(ss.str()));
  EXPECT_EQ(loadCaRootCerts(), BuiltinRootsPem());
  // Comparing addresses shows that both calls return a reference to the same stored string.
  EXPECT_EQ(&loadCaRootCerts(), &loadCaRootCerts()) << "loaded once";
  EXPECT_EQ(CountPemCertificates("not a certificate"), 0);
}

}  // namespace
}  // namespace zt::xnet
