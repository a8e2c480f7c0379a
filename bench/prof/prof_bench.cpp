// What profiling costs the code it watches: a busy loop with and without the CPU profile, and an
// allocation-heavy loop with heap sampling off (our operator new and delete with their one extra
// check each, against the C++ library's own operators that ours replace) and on (one sample per
// 4096 bytes).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <string>

#include "platform/prof/cpu.h"
#include "platform/prof/heap.h"

namespace {

namespace pp = zt::platform::prof;

// Pure arithmetic: what the CPU profile's signals interrupt.
void busyLoop(benchmark::State& state) {
  std::uint64_t x = 1;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) x = x * 6364136223846793005ull + 1442695040888963407ull;
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_BusyLoop_CpuProfileOff(benchmark::State& state) { busyLoop(state); }

void BM_BusyLoop_CpuProfileOn(benchmark::State& state) {
  std::string profile;
  if (pp::StartCpuProfile(profile)) state.SkipWithError("cpu profiling already in use");
  busyLoop(state);
  pp::StopCpuProfile();  // after the timed loop
}

// Sizes from 16 to 1024 bytes, kept for a moment so the allocator has some live blocks.
constexpr int kBlocks = 64;

// The C++ library's operator new[] and delete[], which this program's replace.
using NewArray = void* (*)(std::size_t);
using DeleteArray = void (*)(void*);
const auto libNew = reinterpret_cast<NewArray>(dlsym(RTLD_NEXT, "_Znam"));
const auto libDelete = reinterpret_cast<DeleteArray>(dlsym(RTLD_NEXT, "_ZdaPv"));

void BM_NewDelete_LibraryOperators(benchmark::State& state) {
  if (!libNew || !libDelete) state.SkipWithError("no library operators found");
  void* blocks[kBlocks];
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; i++) blocks[i] = libNew(16 + (i * 97) % 1009);
    benchmark::DoNotOptimize(blocks);
    for (void* b : blocks) libDelete(b);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void newDelete(benchmark::State& state) {
  char* blocks[kBlocks];
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; i++) blocks[i] = new char[16 + (i * 97) % 1009];
    benchmark::DoNotOptimize(blocks);
    for (char* b : blocks) delete[] b;
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}

void BM_NewDelete_HeapSamplingOff(benchmark::State& state) { newDelete(state); }

void BM_NewDelete_HeapSamplingOn(benchmark::State& state) {
  pp::SetMemProfileRate(4096);
  newDelete(state);
  pp::SetMemProfileRate(0);
}

}  // namespace

BENCHMARK(BM_BusyLoop_CpuProfileOff)->MinTime(1);
BENCHMARK(BM_BusyLoop_CpuProfileOn)->MinTime(1);
BENCHMARK(BM_NewDelete_LibraryOperators);
BENCHMARK(BM_NewDelete_HeapSamplingOff);
BENCHMARK(BM_NewDelete_HeapSamplingOn);
