#include "platform/runtime/scheduler.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/context/fiber.hpp>
#include <boost/context/preallocated.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>
#include <cerrno>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/error/error.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/context.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/poll.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZT_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZT_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZT_TSAN 1
#endif
#endif
#ifdef ZT_ASAN
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#ifdef ZT_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace zt::runtime::detail {
namespace {

namespace bc = boost::context;
using Steady = std::chrono::steady_clock;

// A fiber's stack. Its pages are the kernel's to commit as they are touched, so the size is only
// the limit of the deepest call chain (a TLS handshake under a proxy dial is among the deepest).
#if defined(ZT_ASAN) || defined(ZT_TSAN)
constexpr std::size_t kStackSize = 4 << 20;  // the sanitizers' frames are several times larger
#else
constexpr std::size_t kStackSize = 1 << 20;
#endif

// Where a switch goes, for the sanitizers: the target's stack and ThreadSanitizer's fiber.
struct SwitchTarget {
  const void* bottom = nullptr;
  std::size_t size = 0;
  void* tsan = nullptr;
};

// Tells the sanitizers that the running code is about to switch to `to`. `fake` keeps
// AddressSanitizer's record of the stack being left; null when that stack ends with the switch.
void beforeSwitch([[maybe_unused]] void** fake, [[maybe_unused]] const SwitchTarget& to) {
#ifdef ZT_ASAN
  __sanitizer_start_switch_fiber(fake, to.bottom, to.size);
#endif
#ifdef ZT_TSAN
  __tsan_switch_to_fiber(to.tsan, 0);
#endif
}

// The same once execution is back on a stack that switched away with beforeSwitch.
void afterSwitch([[maybe_unused]] void* fake) {
#ifdef ZT_ASAN
  __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
}

// A request to read a suspended fiber's stack, made by the fiber that switched to it.
struct Capture {
  Stack* out;
  SwitchTarget back;  // the requesting fiber
};

}  // namespace

struct Fiber {
  std::string name;
  std::function<void()> fn;
  bc::fiber cont;  // where the fiber goes on while it is suspended
  bc::fiber sink;  // where it came from while it runs
  SwitchTarget self;
  Parker* parkOn = nullptr;  // set while it switches away to wait, for the scheduler to finish
  Capture* capture = nullptr;
  bool started = false;
  bool done = false;
};

namespace {

thread_local Fiber* current = nullptr;
thread_local bool onSchedulerThread = false;

// One wait of Poll, shared with whatever ends it: a descriptor, the time limit or a cancellation.
struct PollWait {
  Parker parker;
  bool fired ZT_GUARDED_BY(Mu()) = false;
  pollfd* fds = nullptr;
};

void fire(PollWait& w) ZT_REQUIRES(Mu()) {
  if (w.fired) return;
  w.fired = true;
  Unpark(w.parker);
}

// A descriptor registered in the epoll for a Poll, kept in the scheduler's regs_.
struct Registration {
  std::shared_ptr<PollWait> wait;
  std::size_t index;
};

// What one Poll entered in the epoll for one of its descriptors.
struct Entry {
  std::uint64_t id = 0;  // its registration; 0 for none
  int fd = -1;           // the descriptor entered (a copy where another wait watches it)
  bool copy = false;     // fd is a copy, closed once the wait ends
};

class Scheduler {
 public:
  static Scheduler& Get() {
    static Scheduler* s = new Scheduler;  // never destroyed: fibers may wait while the process ends
    return *s;
  }

  void Spawn(std::string name, std::function<void()> fn) {
    auto* f = new Fiber;
    f->name = std::move(name);
    f->fn = std::move(fn);
    bc::protected_fixedsize_stack alloc(kStackSize);
    bc::stack_context sc = alloc.allocate();
    // The lowest page guards against overflow: the usable stack lies above it.
    const std::size_t guard = bc::stack_traits::page_size();
    f->self.bottom = static_cast<char*>(sc.sp) - sc.size + guard;
    f->self.size = sc.size - guard;
#ifdef ZT_ASAN
    // What a waiting fiber holds lives on its stack: the leak check must look there too.
    __lsan_register_root_region(f->self.bottom, f->self.size);
#endif
#ifdef ZT_TSAN
    f->self.tsan = __tsan_create_fiber(0);
    __tsan_set_fiber_name(f->self.tsan, f->name.c_str());
#endif
    f->cont = bc::fiber(std::allocator_arg, bc::preallocated(sc.sp, sc.size, sc), alloc,
                        [f](bc::fiber&& sink) { return body(f, std::move(sink)); });
    {
      MutexLock lk(mu_);
      live_.push_back(f);
    }
    MakeReady(f);
  }

  void MakeReady(Fiber* f) {
    {
      MutexLock lk(mu_);
      ready_.push_back(f);
    }
    Nudge();
  }

  void Nudge() {
    if (onSchedulerThread) return;  // it looks at its queue and timers before it sleeps
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  int Tid() const { return tid_.load(std::memory_order_acquire); }

  void SuspendOn(Parker& p) {
    Fiber* f = current;
    f->parkOn = &p;
    void* fake = nullptr;
    beforeSwitch(&fake, thread_);
    bc::fiber from = std::move(f->sink).resume();
    afterSwitch(fake);
    // A fiber reading stacks may come by while this one waits: it leaves at once.
    while (Capture* c = std::exchange(f->capture, nullptr)) {
      std::uintptr_t pcs[kMaxStackDepth];
      c->out->assign(pcs, pcs + CaptureStack(pcs, kMaxStackDepth, 0));
      beforeSwitch(&fake, c->back);
      from = std::move(from).resume();
      afterSwitch(fake);
    }
    f->sink = std::move(from);
    MutexLock sync(p.mu);  // its waker is done with it
  }

  std::vector<TaskStack> Stacks() {
    Fiber* self = current;
    std::vector<TaskStack> out;
    // No other reader can come between: the fibers visited switch straight back.
    std::vector<Fiber*> fibers;
    {
      MutexLock l(mu_);
      fibers.assign(live_.begin(), live_.end());
    }
    for (Fiber* f : fibers) {
      TaskStack t{f->name, {}};
      if (f == self) {
        std::uintptr_t pcs[kMaxStackDepth];
        t.stack.assign(pcs, pcs + CaptureStack(pcs, kMaxStackDepth, 1));
      } else if (f->started && !f->done) {
        // Every other fiber is suspended where it waits, since this one runs.
        Capture c{&t.stack, self->self};
        f->capture = &c;
        current = f;
        void* fake = nullptr;
        beforeSwitch(&fake, f->self);
        f->cont = std::move(f->cont).resume();
        afterSwitch(fake);
        current = self;
      }
      out.push_back(std::move(t));
    }
    return out;
  }

  std::vector<std::string> Names() {
    MutexLock lk(mu_);
    std::vector<std::string> out;
    for (const Fiber* f : live_) out.push_back(f->name);
    return out;
  }

  // Enters the descriptors of w in the epoll, one entry each.
  void Register(const std::shared_ptr<PollWait>& w, std::size_t n, Entry* entries)
      ZT_REQUIRES(Mu()) {
    for (std::size_t i = 0; i < n; i++) {
      const pollfd& p = w->fds[i];
      if (p.fd < 0) continue;
      Entry& e = entries[i];
      e.id = ++nextId_;
      epoll_event ev{};
      ev.events = EPOLLONESHOT | (p.events & POLLIN ? EPOLLIN : 0u) |
                  (p.events & POLLOUT ? EPOLLOUT : 0u) | (p.events & POLLPRI ? EPOLLPRI : 0u);
      ev.data.u64 = e.id;
      if (epoll_ctl(epfd_, EPOLL_CTL_ADD, p.fd, &ev) == 0) {
        e.fd = p.fd;
      } else if (errno == EEXIST) {
        // Another wait watches the same descriptor: a copy of it is another entry.
        e.fd = ::fcntl(p.fd, F_DUPFD_CLOEXEC, 0);
        e.copy = e.fd >= 0;
        if (e.copy && epoll_ctl(epfd_, EPOLL_CTL_ADD, e.fd, &ev) != 0) {
          ::close(std::exchange(e.fd, -1));
          e.copy = false;
        }
      }
      regs_.emplace(e.id, Registration{w, i});
    }
  }

  // Takes the entries out: their registrations under Mu() (later events for them are dropped),
  // then the descriptors out of the epoll.
  void Unregister(std::size_t n, const Entry* entries) {
    {
      ChanLock lk;
      for (std::size_t i = 0; i < n; i++) {
        if (entries[i].id) regs_.erase(entries[i].id);
      }
    }
    for (std::size_t i = 0; i < n; i++) {
      if (entries[i].fd < 0) continue;
      epoll_ctl(epfd_, EPOLL_CTL_DEL, entries[i].fd, nullptr);
      if (entries[i].copy) ::close(entries[i].fd);
    }
  }

 private:
  Scheduler() {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epfd_ < 0 || wakeFd_ < 0) Panic("scheduler: " + ErrnoText(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = 0;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) Panic("scheduler: " + ErrnoText(errno));
    StartThread("scheduler", [this] { run(); });
  }

  static bc::fiber body(Fiber* f, bc::fiber&& sink) {
    afterSwitch(nullptr);
    f->sink = std::move(sink);
    std::exchange(f->fn, nullptr)();  // its captures go while still on the fiber
    f->done = true;
#ifdef ZT_ASAN
    __sanitizer_start_switch_fiber(nullptr, Get().thread_.bottom, Get().thread_.size);
#endif
    // ThreadSanitizer stays on this fiber until the scheduler is back (runReady): the frames that
    // end on the way out were entered on it.
    return std::move(f->sink);
  }

  void run() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      std::size_t size = 0;
      pthread_attr_getstack(&attr, &addr, &size);
      thread_.bottom = addr;
      thread_.size = size;
      pthread_attr_destroy(&attr);
    }
#ifdef ZT_TSAN
    thread_.tsan = __tsan_get_current_fiber();
#endif
    onSchedulerThread = true;
    tid_.store(gettid(), std::memory_order_release);
    epoll_event events[32];
    for (;;) {
      runReady();
      const Steady::time_point next = RunDueTimers();
      {
        MutexLock lk(mu_);
        if (!ready_.empty()) continue;
      }
      int timeout = -1;
      if (next != Steady::time_point::max()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now());
        timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 1 << 30));
      }
      const int n = epoll_wait(epfd_, events, 32, timeout);
      if (n < 0 && errno != EINTR) Panic("scheduler: epoll_wait: " + ErrnoText(errno));
      ChanLock lk;
      for (int i = 0; i < n; i++) {
        if (events[i].data.u64 == 0) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
          continue;
        }
        auto it = regs_.find(events[i].data.u64);
        if (it == regs_.end()) continue;  // its wait ended otherwise meanwhile
        PollWait& w = *it->second.wait;
        const std::uint32_t e = events[i].events;
        w.fds[it->second.index].revents =
            static_cast<short>((e & EPOLLIN ? POLLIN : 0) | (e & EPOLLOUT ? POLLOUT : 0) |
                               (e & EPOLLPRI ? POLLPRI : 0) | (e & EPOLLERR ? POLLERR : 0) |
                               (e & EPOLLHUP ? POLLHUP : 0));
        fire(w);
      }
    }
  }

  void runReady() {
    for (;;) {
      Fiber* f;
      {
        MutexLock lk(mu_);
        if (ready_.empty()) return;
        f = ready_.front();
        ready_.pop_front();
      }
      current = f;
      f->started = true;
      void* fake = nullptr;
      beforeSwitch(&fake, f->self);
      f->cont = std::move(f->cont).resume();
      afterSwitch(fake);
      current = nullptr;
      if (f->done) {
#ifdef ZT_TSAN
        __tsan_switch_to_fiber(thread_.tsan, 0);
#endif
        {
          MutexLock lk(mu_);
          live_.remove(f);
        }
#ifdef ZT_TSAN
        __tsan_destroy_fiber(f->self.tsan);
#endif
#ifdef ZT_ASAN
        __lsan_unregister_root_region(f->self.bottom, f->self.size);
#endif
        delete f;
      } else if (Parker* p = std::exchange(f->parkOn, nullptr)) {
        MutexLock lk(p->mu);
        if (p->woken) {
          MutexLock l(mu_);
          ready_.push_back(f);
        } else {
          p->fiber = f;
        }
      }
    }
  }

  std::atomic<int> tid_{0};
  SwitchTarget thread_;  // the scheduler thread's own stack
  int epfd_ = -1;
  int wakeFd_ = -1;
  PlainMutex mu_;
  std::deque<Fiber*> ready_ ZT_GUARDED_BY(mu_);
  std::list<Fiber*> live_ ZT_GUARDED_BY(mu_);
  std::uint64_t nextId_ ZT_GUARDED_BY(Mu()) = 0;
  std::unordered_map<std::uint64_t, Registration> regs_ ZT_GUARDED_BY(Mu());
};

}  // namespace

void Spawn(std::string name, std::function<void()> fn) {
  Scheduler::Get().Spawn(std::move(name), std::move(fn));
}
Fiber* CurrentFiber() { return current; }
void SuspendOn(Parker& p) { Scheduler::Get().SuspendOn(p); }
void MakeReady(Fiber* f) { Scheduler::Get().MakeReady(f); }
void Nudge() { Scheduler::Get().Nudge(); }
std::vector<std::string> FiberNames() { return Scheduler::Get().Names(); }
int SchedulerThreadId() { return Scheduler::Get().Tid(); }

std::vector<TaskStack> FiberStacks() {
  if (current) return Scheduler::Get().Stacks();
  // Read from a fiber, where every other one is suspended.
  Chan<std::vector<TaskStack>> out(1);
  Spawn("stacks", [&out] { out.send(Scheduler::Get().Stacks()); });
  return *out.recv();
}

}  // namespace zt::runtime::detail

namespace zt::runtime {

int Poll(pollfd* fds, std::size_t n, Duration timeout, const Context* ctx) {
  for (std::size_t i = 0; i < n; i++) fds[i].revents = 0;
  if (ctx && ctx->Err()) return 0;
  // Ready already (or a descriptor that epoll cannot watch, such as a regular file): no wait.
  int now;
  do now = ::poll(fds, n, 0);
  while (now < 0 && errno == EINTR);
  if (now != 0 || timeout == Duration::zero()) return now < 0 ? 0 : now;

  using namespace detail;
  Scheduler& s = Scheduler::Get();
  auto w = std::make_shared<PollWait>();
  w->fds = fds;
  // Waits are for a descriptor or two: their entries stay on the stack.
  Entry few[4];
  std::vector<Entry> many(n > 4 ? n : 0);
  Entry* entries = n > 4 ? many.data() : few;
  {
    ChanLock lk;
    s.Register(w, n, entries);
  }
  std::optional<AfterFunc> limit;
  if (timeout > Duration::zero()) {
    limit.emplace(timeout, [w] {
      ChanLock lk;
      fire(*w);
    });
  }
  const int watch = ctx ? ctx->Watch([w] {
    ChanLock lk;
    fire(*w);
  })
                        : -1;
  {
    ChanLock lk;
    // Parked even when it fired already: its waker may still be on the way to the wake-up, which
    // the parker must outlive. A wait for the outside, not in the block profile.
    Park(w->parker, lk);
  }
  if (ctx) ctx->Unwatch(watch);
  if (limit) limit->Stop();
  s.Unregister(n, entries);
  int ready = 0;
  for (std::size_t i = 0; i < n; i++) ready += fds[i].revents != 0;
  return ready;
}

}  // namespace zt::runtime
