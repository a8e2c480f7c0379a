#include "platform/prof/task_stacks.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/prof/signal_handler.h"
#include "platform/runtime/scheduler.h"

namespace zt::platform::prof {
namespace {

using namespace std::chrono_literals;

// The one request in flight. The handler of thread `target` claims it by turning the target into
// its negative, fills the slot and publishes the depth; a caller that gives up takes the target
// back to 0 first, so a late handler finds nothing to do.
std::atomic<int> target{0};
std::atomic<int> depth{-1};
std::uintptr_t slot[runtime::kMaxStackDepth];

void onStackSignal(int, siginfo_t*, void* ucontext) {
  const int savedErrno = errno;
  int self = static_cast<int>(gettid());
  if (target.compare_exchange_strong(self, -self)) {
    depth.store(runtime::CaptureSignalStack(ucontext, slot, runtime::kMaxStackDepth));
  }
  errno = savedErrno;
}

// The stack of thread `tid`; empty when it does not answer.
runtime::Stack stackOf(int tid) {
  depth.store(-1);
  target.store(tid);
  if (syscall(SYS_tgkill, getpid(), tid, SIGURG) == 0) {
    const auto deadline = std::chrono::steady_clock::now() + 100ms;
    while (depth.load() < 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20us);
  }
  int expected = tid;
  if (target.compare_exchange_strong(expected, 0)) return {};  // never claimed
  while (depth.load() < 0) std::this_thread::yield();          // claimed: being filled now
  target.store(0);
  return runtime::Stack(slot, slot + depth.load());
}

}  // namespace

Result<std::vector<TaskStack>> TaskStacks() {
  static std::mutex mu;  // one request at a time
  std::lock_guard lk(mu);
  if (Error err = runtime::PrepareSignalStacks()) return {{}, err};
  InstallSignalHandler(SIGURG, onStackSignal);
  std::vector<TaskStack> out;
  const int mainTid = static_cast<int>(getpid());
  runtime::Stack mainStack;
  if (gettid() == mainTid) {
    std::uintptr_t pcs[runtime::kMaxStackDepth];
    mainStack.assign(pcs, pcs + runtime::CaptureStack(pcs, runtime::kMaxStackDepth, 0));
  } else {
    mainStack = stackOf(mainTid);
  }
  out.push_back({"main", std::move(mainStack)});
  for (runtime::detail::TaskStack& t : runtime::detail::FiberStacks()) {
    out.push_back({std::move(t.name), std::move(t.stack)});
  }
  return {std::move(out), {}};
}

}  // namespace zt::platform::prof
