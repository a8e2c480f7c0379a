// The two biggest payloads of the agent: the registration of a cluster's instance hosts (encoded
// and compressed as it goes out) and the host list of a large cluster (decoded as it comes in).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "apiclient/gzip.h"
#include "apiclient/json_decode.h"
#include "apiclient/json_wire.h"
#include "apiclient/records.h"

namespace zt::apiclient {
namespace {

// Times two payload paths over synthetic DocumentDB hosts that come from one generator, so both
// runs work on records of the same shape. Outgoing, Registration pairs each host with two agents,
// and the timed loop turns that request into JSON and gzips it. Incoming, a list of 1000 hosts is
// serialised once before timing starts, and the loop only decodes it. Both report payload sizes as
// counters beside the times.
Host InstanceHost(int i) {
  std::string binding =
      "inst-" + std::to_string(i) + ".cluster-abc.eu-west-1.docdb.amazonaws.com:27017";
  Host h;
  h.ID = 100000 + static_cast<std::uint64_t>(i);
  h.UUID = "0123456789abcdef0123456789ab" + std::to_string(1000 + i);
  h.Parent = 3;
  h.Cluster = 17;
  h.Name = "inst-" + std::to_string(i);
  h.Type = "docdb";
  h.Description = "DocumentDB instance listening on " + binding;
  h.Os = "linux";
  h.Arch = "amd64";
  h.Options = {{"query-capture", "sniff"}};
  h.Credentials = {{"host", binding.substr(0, binding.find(':'))},
                   {"port", "27017"},
                   {"user", "monitor"},
                   {"pass", "correct horse battery staple"},
                   {"sslEnabled", "true"}};
  return h;
}

HostAgentsRequest Registration(int hosts) {
  // Data starts as an empty list instead of being left unset, because the loop pushes through it.
  HostAgentsRequest req{.Parent = 3, .Data = std::vector<HostAgents>{}};
  for (int i = 0; i < hosts; i++) {
    Host h = InstanceHost(i);
    // Replaces the generator's 100000 + i, so all hosts in the request go out with ID 0.
    h.ID = 0;
    // The host credential had its port cut off at the first colon; adding it back gives both
    // agents the instance's full address.
    std::string binding = h.Credentials["host"] + ":27017";
    Agent query{.Agent = "zt-docdb-query", .Config = {{"binding", binding}}};
    Agent metrics{.Agent = "zt-docdb-metrics", .Config = {{"binding", binding}}};
    req.Data->push_back({h, std::vector<Agent>{query, metrics}});
  }
  return req;
}

void BM_EncodeAndGzipRegistration(benchmark::State& state) {
  HostAgentsRequest req = Registration(100);
  std::size_t json = 0, wire = 0;
  for (auto _ : state) {
    // ToJson runs inside the loop, so the time covers building the JSON tree, writing it as text
    // and compressing it.
    auto [text, err] = Marshal(ToJson(req));
    auto [packed, zerr] = Gzip(text, -1);
    json = text.size();
    wire = packed.size();
    benchmark::DoNotOptimize(packed);
  }
  state.counters["json_bytes"] = static_cast<double>(json);
  state.counters["wire_bytes"] = static_cast<double>(wire);
}
BENCHMARK(BM_EncodeAndGzipRegistration)->Unit(benchmark::kMicrosecond);

void BM_DecodeHostList(benchmark::State& state) {
  OrderedJson data = OrderedJson::array();
  for (int i = 0; i < 1000; i++) {
    Host h = InstanceHost(i);
    h.Bindings = std::vector<std::string>{h.Credentials["host"] + ":27017"};
    h.Tags = std::vector<KeptJson>{KeptJson(Json{{"key", "env"}, {"value", "prod"}})};
    h.Created = h.Updated = h.LastSeen = h.Discovered = 1700000000;
    data.push_back(ToJson(h));
  }
  OrderedJson doc = OrderedJson::object();
  doc["data"] = std::move(data);
  std::string text = Marshal(doc).value;
  for (auto _ : state) {
    // A fresh list per pass makes each decode start from nothing; destroying it is part of the
    // measured time.
    hostList list;
    Error err = Unmarshal(text, list);
    if (err || list.Data->size() != 1000) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(list);
  }
  state.counters["body_bytes"] = static_cast<double>(text.size());
  // Compressed once after the loop, so gzip adds nothing to the decoding time.
  state.counters["wire_bytes"] = static_cast<double>(Gzip(text, -1).value.size());
}
BENCHMARK(BM_DecodeHostList)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zt::apiclient
