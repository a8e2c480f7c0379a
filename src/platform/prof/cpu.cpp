#include "platform/prof/cpu.h"

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/prof/profile_builder.h"
#include "platform/prof/signal_handler.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/stack.h"
#include "platform/runtime/task.h"

namespace zt::platform::prof {
namespace {

constexpr std::int64_t kPeriodNanos = 10'000'000;  // 100 Hz
constexpr int kDepth = 48;
constexpr std::size_t kProbes = 32;

// One distinct stack. A handler claims an empty bucket by setting its hash, then fills it; every
// handler that meets the same hash counts into it. Read only after every handler has finished.
struct Bucket {
  std::atomic<std::uint64_t> hash{0};
  std::atomic<std::int64_t> count{0};
  int depth = 0;
  std::uintptr_t pcs[kDepth];
};

struct Table {
  explicit Table(std::size_t n) : size(n), buckets(new Bucket[n]) {}
  const std::size_t size;
  const std::unique_ptr<Bucket[]> buckets;
  std::atomic<std::int64_t> lost{0};  // samples that found no bucket, or no stack
};

// Shared with the signal handler.
std::atomic<Table*> active{nullptr};
std::atomic<int> inHandler{0};

std::uint64_t hashOf(const std::uintptr_t* pcs, int n) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a over the addresses
  for (int i = 0; i < n; i++) h = (h ^ pcs[i]) * 0x100000001b3ull;
  return h ? h : 1;
}

void onProfSignal(int, siginfo_t* info, void* ucontext) {
  if (info->si_code != SI_TIMER) return;
  const int savedErrno = errno;
  inHandler.fetch_add(1);
  if (Table* t = active.load()) {
    std::uintptr_t pcs[kDepth];
    const int n = runtime::CaptureSignalStack(ucontext, pcs, kDepth);
    const std::uint64_t h = hashOf(pcs, n);
    bool counted = false;
    for (std::size_t i = 0; n > 0 && i < std::min(kProbes, t->size) && !counted; i++) {
      Bucket& b = t->buckets[(h + i) % t->size];
      std::uint64_t seen = b.hash.load(std::memory_order_acquire);
      if (seen == 0 && b.hash.compare_exchange_strong(seen, h)) {
        std::memcpy(b.pcs, pcs, n * sizeof pcs[0]);
        b.depth = n;
        seen = h;
      }
      if (seen == h) {
        b.count.fetch_add(1, std::memory_order_relaxed);
        counted = true;
      }
    }
    if (!counted) t->lost.fetch_add(1, std::memory_order_relaxed);
  }
  inHandler.fetch_sub(1);
  errno = savedErrno;
}

// The running profile.
struct Session {
  std::string* out = nullptr;
  std::unique_ptr<Table> table;
  std::vector<timer_t> timers;
  std::chrono::system_clock::time_point start;
  std::chrono::steady_clock::time_point startSteady;
};
runtime::PlainMutex mu;
Session* session ZT_GUARDED_BY(mu) ZT_PT_GUARDED_BY(mu) = nullptr;

// The CPU-time clock of thread `tid` (the kernel's encoding, as pthread_getcpuclockid makes it).
clockid_t threadClock(pid_t tid) { return static_cast<clockid_t>((~tid) << 3 | 6); }

// Arms a timer that sends SIGPROF to thread `tid` every 10 ms of its processor time.
void armThread(pid_t tid) ZT_REQUIRES(mu) {
  sigevent ev{};
  ev.sigev_notify = SIGEV_THREAD_ID;
  ev.sigev_signo = SIGPROF;
  ev._sigev_un._tid = tid;  // sigev_notify_thread_id, which this glibc does not name
  timer_t timer;
  if (timer_create(threadClock(tid), &ev, &timer) != 0) return;  // the thread has just ended
  const itimerspec every{{0, kPeriodNanos}, {0, kPeriodNanos}};
  timer_settime(timer, 0, &every, nullptr);
  session->timers.push_back(timer);
}

void armNewTask() {
  runtime::MutexLock lk(mu);
  if (session) armThread(gettid());
}

std::vector<pid_t> threads() {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(dir);
  return out;
}

}  // namespace

Error StartCpuProfile(std::string& out) { return detail::StartCpuProfile(out, 1024); }

namespace detail {

Error StartCpuProfile(std::string& out, std::size_t stacks) {
  runtime::MutexLock lk(mu);
  if (session) return Error("cpu profiling already in use");
  if (Error err = runtime::PrepareSignalStacks()) return err;
  InstallSignalHandler(SIGPROF, onProfSignal);
  runtime::detail::taskStartHook.store(armNewTask, std::memory_order_release);
  session = new Session{&out,
                        std::make_unique<Table>(stacks),
                        {},
                        std::chrono::system_clock::now(),
                        std::chrono::steady_clock::now()};
  active.store(session->table.get());
  for (pid_t tid : threads()) armThread(tid);
  return {};
}

}  // namespace detail

void StopCpuProfile() {
  std::unique_ptr<Session> s;
  {
    runtime::MutexLock lk(mu);
    if (!session) return;
    s.reset(std::exchange(session, nullptr));
    active.store(nullptr);
    for (timer_t t : s->timers) timer_delete(t);
  }
  // A handler that began before the table was withdrawn may still be counting.
  while (inHandler.load() != 0) std::this_thread::yield();

  ProfileBuilder b({{"samples", "count"}, {"cpu", "nanoseconds"}}, {"cpu", "nanoseconds"},
                   kPeriodNanos);
  b.SetTime(s->start, std::chrono::steady_clock::now() - s->startSteady);
  const Table& t = *s->table;
  for (std::size_t i = 0; i < t.size; i++) {
    const Bucket& bucket = t.buckets[i];
    const std::int64_t n = bucket.count.load(std::memory_order_relaxed);
    if (bucket.hash.load() == 0 || n == 0) continue;
    b.Add(runtime::Stack(bucket.pcs, bucket.pcs + bucket.depth), {n, n * kPeriodNanos});
  }
  if (const std::int64_t n = t.lost.load(std::memory_order_relaxed))
    b.AddNamed("(lost samples)", {n, n * kPeriodNanos});
  s->table.reset();
  *s->out = b.Finish();
}

}  // namespace zt::platform::prof
