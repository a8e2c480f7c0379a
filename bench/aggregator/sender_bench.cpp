// The aggregator sender's costs: samples per second through the binary stream sender into a local
// Unix socket (encoding and writing), the bytes each observation takes on the wire, the heap
// allocations per sample in steady state (beyond the sample itself, which is built beforehand),
// and how the packet sender spreads one second's samples (milliseconds between datagrams).
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/aggregator/sender.h"
#include "platform/runtime/task.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/peers/process.h"
#include "testing/peers/tcp_server.h"

namespace {

// Allocations made on tasks other than the benchmark's own thread, which builds and queues the
// samples: that is, the sender's.
std::atomic<long> allocations{0};
thread_local bool benchThread = false;

}  // namespace

void* operator new(std::size_t n) {
  if (!benchThread) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Out of line, so that the compiler sees each delete pair with its new, not a free of new's memory.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace zt::aggregator {
namespace {

// A sample like the API-traffic producer's: totals, growth and a few per-key counters.
telemetry::Sample trafficSample(ts::Ts at) {
  telemetry::Sample s{.Host = 42, .Timestamp = at, .Points = {}};
  s.Put("agents.zt_docdb_control.api.total.req_count", 1234, 'd');
  s.Put("agents.zt_docdb_control.api.total.bytes_sent", 567890, 'd');
  s.Put("agents.all.api.total.req_count", 2, 'c');
  s.Put("agents.all.api.total.bytes_sent", 900, 'c');
  s.Put("agents.zt_docdb_control.api.checkin.bytes_sent", 12000, 'd');
  s.Put("agents.zt_docdb_control.api.hosts.bytes_sent", 400000, 'd');
  s.Put("agents.zt_docdb_control.api.events.bytes_sent", 8000, 'd');
  return s;
}

// A Unix socket that reads and discards, counting bytes.
struct DiscardingPeer {
  explicit DiscardingPeer(const std::string& path)
      : server(
            [this](peers::PeerConn& c) {
              benchThread = true;  // its reads are not the sender's
              for (std::string b; !(b = c.ReadSome()).empty();) bytes += b.size();
            },
            path) {}
  std::atomic<std::size_t> bytes{0};
  peers::TcpServer server;
};

void BM_StreamSender(benchmark::State& state) {
  benchThread = true;
  peers::TempDir dir;
  DiscardingPeer peer(dir.File("ipc.gob"));
  Samples samples(400);
  ExitQueue exited(1);
  runtime::Go("sender", [&] {
    SendGobsToAggregator(samples, &exited, dir.File("ipc.gob"), "zt-docdb-control", nullptr);
  });

  constexpr int kBatch = 400;
  std::vector<telemetry::Sample> batch;
  long sent = 0;
  long allocs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.clear();
    for (int i = 0; i < kBatch; ++i) batch.push_back(trafficSample(1700000000 + i));
    const long before = allocations.load();
    state.ResumeTiming();
    for (auto& s : batch) samples.send(std::move(s));
    // Waits until the sender has taken the last one.
    while (samples.len() > 0) std::this_thread::yield();
    state.PauseTiming();
    // Each sample gains the self-metric: a map node and its name, in the sample itself (3).
    allocs += allocations.load() - before - 3L * kBatch;
    sent += kBatch;
    state.ResumeTiming();
  }
  samples.close();
  std::ignore = exited.recv();
  state.SetItemsProcessed(sent);
  state.counters["allocs_per_sample"] = static_cast<double>(allocs) / static_cast<double>(sent);
  state.counters["bytes_per_observation"] =
      static_cast<double>(peer.bytes.load()) / static_cast<double>(sent * 8);
}
BENCHMARK(BM_StreamSender)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Five samples of the current second, queued just after the second began, leave one per step.
void BM_PacketSenderSpread(benchmark::State& state) {
  auto sink = testing::AggregatorSink::ListenUdp();
  double gapMs = 0;
  int gaps = 0;
  for (auto _ : state) {
    Samples samples(8);
    ExitQueue exited(1);
    runtime::Go("sender", [&] {
      SendGobsToAggregator(samples, &exited, sink->Address(), "zt-docdb-control", nullptr);
    });
    const auto now = std::chrono::system_clock::now();
    const auto next = std::chrono::ceil<std::chrono::seconds>(now);
    std::this_thread::sleep_until(next + std::chrono::milliseconds(2));
    const auto second = static_cast<ts::Ts>(next.time_since_epoch() / std::chrono::seconds(1));
    const std::size_t before = sink->Messages().size();
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    for (int i = 0; i < 5; ++i) samples.send(trafficSample(second));
    while (arrivals.size() < 5) {
      if (sink->Messages().size() > before + arrivals.size())
        arrivals.push_back(std::chrono::steady_clock::now());
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
      gapMs += std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count();
      ++gaps;
    }
    samples.close();
    std::ignore = exited.recv();
  }
  state.counters["ms_between_datagrams"] = gapMs / gaps;
}
BENCHMARK(BM_PacketSenderSpread)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zt::aggregator
