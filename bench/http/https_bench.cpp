// Sequential HTTPS requests to one local server through the default client: requests per second,
// and how many TCP connections and TLS handshakes they took (one of each while the connection
// stays alive). Direct, and through a SOCKS5 proxy (microsocks).
#include <benchmark/benchmark.h>

#include <tuple>

#include "platform/http/client.h"
#include "testing/peers/http_server.h"
#include "testing/peers/proxies.h"
#include "testing/peers/test_ca.h"
#include "xnet/net_setup.h"

namespace zt::xnet {
namespace {

constexpr int kRequests = 200;

void run(benchmark::State& state, const std::string& proxyUri) {
  peers::TestCa ca;
  peers::HttpServer server(
      [](const peers::ServerRequest&) {
        return peers::ServerResponse{200, "OK", {}, "{}"};
      },
      peers::HttpServer::Tls{ca.CertFile(), ca.KeyFile()});
  // The test CA is not among the trusted roots: the handshake runs, its verdict is ignored.
  if (Error err = NetSetup(proxyUri, false, true)) {
    state.SkipWithError(err.message().c_str());
    return;
  }
  std::string url = "https://localhost:" + std::to_string(server.Port()) + "/api/v2/ping";
  auto client = http::DefaultClient();
  for (auto _ : state) {
    auto [req, rerr] = http::NewRequest("GET", url);
    auto [resp, err] = client->Do(req);
    if (err || resp.body.ReadAll().value != "{}") {
      state.SkipWithError(err ? err.message().c_str() : "unexpected body");
      return;
    }
  }
  state.counters["req/s"] = benchmark::Counter(state.iterations(), benchmark::Counter::kIsRate);
  state.counters["connections"] = server.Connections();
  state.counters["handshakes"] = server.Handshakes();
  // Back to the direct defaults for the next run: with no proxy there is nothing to fail.
  std::ignore = NetSetup("", false, false);
}

void BM_HttpsDirect(benchmark::State& state) { run(state, ""); }

void BM_HttpsThroughSocks5(benchmark::State& state) {
  peers::Microsocks socks;
  run(state, "socks5://" + socks.Addr());
}

BENCHMARK(BM_HttpsDirect)->Iterations(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_HttpsThroughSocks5)
    ->Iterations(kRequests)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace zt::xnet
