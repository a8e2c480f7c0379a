#include "platform/prof/heap.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <unordered_map>

#include "platform/prof/profile_builder.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/stack.h"

namespace zt::platform::prof {
namespace {

std::atomic<int> rate{0};

// Sampled blocks alive; while there are none, a free looks at nothing else.
std::atomic<std::int64_t> liveSampled{0};

// A free's quick check: the number of live sampled blocks per address hash. A block is looked up
// only when its slot is not zero.
constexpr int kFilterBits = 12;
std::atomic<std::uint32_t> filter[1 << kFilterBits];

std::size_t slotOf(const void* p) {
  return static_cast<std::size_t>(
      (reinterpret_cast<std::uintptr_t>(p) >> 4) * 0x9e3779b97f4a7c15ull >> (64 - kFilterBits));
}

// Set while this thread is inside the profiler's own bookkeeping, whose allocations are neither
// sampled nor looked up.
thread_local bool inProfiler = false;

// Bytes this thread still allocates before its next sample; below 0: draw the distance first.
thread_local std::int64_t untilSample = -1;

std::int64_t nextDistance(int r) {
  thread_local std::uint64_t x = 0x2545f4914f6cdd1dull ^ reinterpret_cast<std::uintptr_t>(&x);
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  const double u = (static_cast<double>(x >> 11) + 0.5) / 9007199254740992.0;  // (0, 1)
  return static_cast<std::int64_t>(-std::log(u) * r) + 1;
}

// What the samples of one stack stand for (blocks and bytes), each scaled by the chance it had to
// be sampled. One per distinct stack, whatever the sizes allocated there.
struct Bucket {
  double allocs = 0;
  double allocBytes = 0;
  double frees = 0;
  double freeBytes = 0;
};

// A sampled block not freed yet: what its free takes back from its bucket.
struct Live {
  Bucket* bucket;
  double weight;
  double bytes;
};

struct Samples {
  runtime::PlainMutex mu;
  std::map<runtime::Stack, Bucket> buckets ZT_GUARDED_BY(mu);
  std::unordered_map<const void*, Live> live ZT_GUARDED_BY(mu);
};

class InProfiler {
 public:
  InProfiler() : was_(inProfiler) { inProfiler = true; }
  ~InProfiler() { inProfiler = was_; }

 private:
  bool was_;
};

// Never destroyed: allocations go on while the process exits.
Samples& samples() {
  InProfiler guard;
  static Samples* s = new Samples;
  return *s;
}

[[gnu::noinline]] void record(void* p, std::size_t size, int r) {
  InProfiler guard;
  std::uintptr_t pcs[runtime::kMaxStackDepth];
  // Leaves out record and sampleAlloc: the stack starts at the library hook or NewBlock.
  const int n = runtime::CaptureStack(pcs, runtime::kMaxStackDepth, 2);
  // A sample of `size` bytes stands for 1/(1 - e^(-size/r)) allocations of that size.
  const double weight = 1 / (1 - std::exp(-static_cast<double>(size) / r));
  Samples& s = samples();
  runtime::MutexLock lk(s.mu);
  Bucket& b = s.buckets[runtime::Stack(pcs, pcs + n)];
  const double bytes = weight * static_cast<double>(size);
  b.allocs += weight;
  b.allocBytes += bytes;
  s.live[p] = Live{&b, weight, bytes};
  filter[slotOf(p)].fetch_add(1, std::memory_order_relaxed);
  liveSampled.fetch_add(1, std::memory_order_relaxed);
}

[[gnu::noinline]] void sampleAlloc(void* p, std::size_t size, int r) {
  if (!p || inProfiler) return;
  if (untilSample < 0) untilSample = nextDistance(r);
  untilSample -= static_cast<std::int64_t>(size);
  if (untilSample >= 0) return;
  untilSample = nextDistance(r);
  record(p, size, r);
}

// Called after every allocation; with sampling off, one relaxed load.
[[gnu::always_inline]] inline void noteAlloc(void* p, std::size_t size) {
  const int r = rate.load(std::memory_order_relaxed);
  if (r > 0) [[unlikely]]
    sampleAlloc(p, size, r);
}

void forget(const void* p) {
  InProfiler guard;
  Samples& s = samples();
  runtime::MutexLock lk(s.mu);
  auto it = s.live.find(p);
  if (it == s.live.end()) return;
  Bucket& b = *it->second.bucket;
  b.frees += it->second.weight;
  b.freeBytes += it->second.bytes;
  s.live.erase(it);
  filter[slotOf(p)].fetch_sub(1, std::memory_order_relaxed);
  liveSampled.fetch_sub(1, std::memory_order_relaxed);
}

// Called before a block is freed (or moved by realloc), so that its address is not reused yet.
[[gnu::always_inline]] inline void noteFree(const void* p) {
  if (liveSampled.load(std::memory_order_relaxed) == 0 || !p || inProfiler) return;
  if (filter[slotOf(p)].load(std::memory_order_relaxed) != 0) forget(p);
}

[[gnu::always_inline]] inline void* allocate(std::size_t n) {
  void* p = std::malloc(n);
  noteAlloc(p, n);
  return p;
}

[[gnu::always_inline]] inline void* reallocate(void* p, std::size_t n) {
  noteFree(p);
  void* q = std::realloc(p, n);
  noteAlloc(q, n);
  return q;
}

[[gnu::always_inline]] inline void* allocateAligned(std::size_t n, std::size_t align) {
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* p = std::aligned_alloc(align, (n + align - 1) / align * align);
  noteAlloc(p, n);
  return p;
}

[[gnu::always_inline]] inline void release(void* p) {
  noteFree(p);
  std::free(p);
}

[[gnu::always_inline]] inline void* callocate(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  noteAlloc(p, count * size);  // calloc refused an overflowing product
  return p;
}

// libcurl's and OpenSSL's allocation hooks.
void* curlMalloc(std::size_t n) { return allocate(n); }
void curlFree(void* p) { release(p); }
void* curlRealloc(void* p, std::size_t n) { return reallocate(p, n); }
void* curlCalloc(std::size_t count, std::size_t size) { return callocate(count, size); }
char* curlStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(allocate(n));
  if (p) std::memcpy(p, s, n);
  return p;
}
void* sslMalloc(std::size_t n, const char*, int) { return allocate(n); }
void* sslRealloc(void* p, std::size_t n, const char*, int) { return reallocate(p, n); }
void sslFree(void* p, const char*, int) { release(p); }

// Runs before the program's static objects are made, so before the libraries allocate anything.
[[gnu::constructor(101)]] void installLibraryHooks() {
  CRYPTO_set_mem_functions(sslMalloc, sslRealloc, sslFree);
  curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlMalloc, curlFree, curlRealloc, curlStrdup,
                       curlCalloc);
}

}  // namespace

namespace detail {

void* NewBlock(std::size_t n, std::size_t align) {
  if (n == 0) n = 1;
  for (;;) {
    void* p = align > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? allocateAligned(n, align) : allocate(n);
    if (p) return p;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void DeleteBlock(void* p) { release(p); }

}  // namespace detail

void SetMemProfileRate(int bytes) { rate.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed); }
int MemProfileRate() { return rate.load(std::memory_order_relaxed); }

std::string WriteHeapProfile() {
  ProfileBuilder b({{"alloc_objects", "count"},
                    {"alloc_space", "bytes"},
                    {"inuse_objects", "count"},
                    {"inuse_space", "bytes"}},
                   {"space", "bytes"}, MemProfileRate());
  {
    InProfiler guard;  // the copies below allocate under s.mu
    Samples& s = samples();
    runtime::MutexLock lk(s.mu);
    for (const auto& [stack, bucket] : s.buckets) {
      b.Add(stack, {std::llround(bucket.allocs), std::llround(bucket.allocBytes),
                    std::llround(bucket.allocs - bucket.frees),
                    std::llround(bucket.allocBytes - bucket.freeBytes)});
    }
  }
  return b.Finish();
}

}  // namespace zt::platform::prof

// The program's own allocations. Sanitizer builds keep the sanitizer's operators, which check
// how blocks are allocated and freed.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

using zt::platform::prof::detail::DeleteBlock;
using zt::platform::prof::detail::NewBlock;

namespace {

constexpr std::size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

void* newNothrow(std::size_t n, std::size_t align) noexcept {
  try {
    return NewBlock(n, align);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::size_t alignOf(std::align_val_t a) { return static_cast<std::size_t>(a); }

}  // namespace

void* operator new(std::size_t n) { return NewBlock(n, kPlain); }
void* operator new[](std::size_t n) { return NewBlock(n, kPlain); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return newNothrow(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return newNothrow(n, kPlain);
}
void* operator new(std::size_t n, std::align_val_t a) { return NewBlock(n, alignOf(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return NewBlock(n, alignOf(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return newNothrow(n, alignOf(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return newNothrow(n, alignOf(a));
}

void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  DeleteBlock(p);
}

#endif
