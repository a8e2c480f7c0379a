// Channel hand-over between two tasks, and Select over three channels.
#include <benchmark/benchmark.h>

#include <atomic>

#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"

namespace zt::runtime {
namespace {

// ns per item passed from one task to another through a channel of the given capacity.
void BM_HandOver(benchmark::State& state) {
  const auto capacity = static_cast<std::size_t>(state.range(0));
  Chan<int> ch(capacity);
  Chan<Unit> done(1);
  Go("bench-receiver", [&] {
    while (ch.recv()) {
    }
    done.send({});
  });
  int i = 0;
  for (auto _ : state) ch.send(i++);
  ch.close();
  done.recv();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOver)->Arg(0)->Arg(1)->Arg(64)->UseRealTime();

// ns per item received through a Select over three channels fed by three tasks.
void BM_SelectThree(benchmark::State& state) {
  Chan<int> a(8), b(8), c(8);
  Chan<Unit> done(3);
  std::atomic<bool> stop{false};
  for (Chan<int>* ch : {&a, &b, &c})
    Go("bench-sender", [ch, &stop, &done] {
      for (int i = 0; !stop; i++) ch->send(i);
      done.send({});
    });
  std::optional<int> v;
  for (auto _ : state) benchmark::DoNotOptimize(Select(Recv(a, v), Recv(b, v), Recv(c, v)));
  stop = true;
  for (int finished = 0; finished < 3;) {
    for (Chan<int>* ch : {&a, &b, &c}) ch->try_recv();  // unblock senders
    if (done.try_recv().value) finished++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectThree)->UseRealTime();

}  // namespace
}  // namespace zt::runtime
