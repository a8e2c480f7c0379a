#include "platform/runtime/waits.h"

#include <time.h>

#include <map>

#include "platform/runtime/lock.h"

namespace zt::runtime {
namespace detail {

std::atomic<std::int64_t> blockRate{0};
std::atomic<int> mutexFraction{0};
thread_local bool sleeping = false;

std::int64_t MonotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

namespace {

// Per-thread xorshift: cheap and good enough to pick samples.
std::uint64_t random64() {
  thread_local std::uint64_t x =
      0x9e3779b97f4a7c15ull ^ reinterpret_cast<std::uintptr_t>(&x) ^ MonotonicNanos();
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return x;
}

// Records by stack. Its own lock is a plain one: it is never sampled.
class Table {
 public:
  [[gnu::noinline]] void Add(std::int64_t count, std::int64_t nanos) {
    std::uintptr_t pcs[kMaxStackDepth];
    // Leaves out Add and the recording function; the stack starts at the waiting operation.
    const int n = CaptureStack(pcs, kMaxStackDepth, 2);
    Stack stack(pcs, pcs + n);
    MutexLock lk(mu_);
    auto& [c, ns] = records_[std::move(stack)];
    c += count;
    ns += nanos;
  }

  std::vector<StackRecord> Records() {
    MutexLock lk(mu_);
    std::vector<StackRecord> out;
    out.reserve(records_.size());
    for (const auto& [stack, r] : records_) out.push_back({stack, r.first, r.second});
    return out;
  }

 private:
  PlainMutex mu_;
  std::map<Stack, std::pair<std::int64_t, std::int64_t>> records_ ZT_GUARDED_BY(mu_);
};

// Never destroyed: tasks may still wait while the process exits.
Table& blocks() {
  static Table* t = new Table;
  return *t;
}
Table& contentions() {
  static Table* t = new Table;
  return *t;
}

[[gnu::noinline]] void recordBlock(std::int64_t waited) {
  const std::int64_t rate = blockRate.load(std::memory_order_relaxed);
  if (rate <= 0 || waited <= 0) return;
  if (waited >= rate) {
    blocks().Add(1, waited);
  } else if (static_cast<std::int64_t>(random64() % static_cast<std::uint64_t>(rate)) < waited) {
    blocks().Add(rate / waited, rate);
  }
}

[[gnu::noinline]] void recordContention(std::int64_t waited, int fraction) {
  contentions().Add(fraction, waited * fraction);
}

}  // namespace

void RecordBlock(std::int64_t startNanos) { recordBlock(MonotonicNanos() - startNanos); }

void LockSlow(std::mutex& mu) {
  const int fraction = mutexFraction.load(std::memory_order_relaxed);
  const bool sampled = fraction > 0 && random64() % static_cast<std::uint64_t>(fraction) == 0;
  const bool timed = sampled || blockRate.load(std::memory_order_relaxed) > 0;
  if (!timed) {
    mu.lock();
    return;
  }
  const std::int64_t start = MonotonicNanos();
  mu.lock();
  const std::int64_t waited = MonotonicNanos() - start;
  // Recorded without the lock, which the caller has not used yet; it takes the lock again after.
  mu.unlock();
  if (sampled) recordContention(waited, fraction);
  recordBlock(waited);
  mu.lock();
}

}  // namespace detail

void SetBlockProfileRate(std::int64_t nanos) {
  detail::blockRate.store(nanos > 0 ? nanos : 0, std::memory_order_relaxed);
}
std::int64_t BlockProfileRate() { return detail::blockRate.load(std::memory_order_relaxed); }

void SetMutexProfileFraction(int fraction) {
  detail::mutexFraction.store(fraction > 0 ? fraction : 0, std::memory_order_relaxed);
}
int MutexProfileFraction() { return detail::mutexFraction.load(std::memory_order_relaxed); }

std::vector<StackRecord> BlockProfile() { return detail::blocks().Records(); }
std::vector<StackRecord> MutexProfile() { return detail::contentions().Records(); }

}  // namespace zt::runtime
