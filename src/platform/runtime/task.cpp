/*
 * Starts work as a fiber through Spawn or as a detached thread through StartThread, and lists both
 * kinds. StartThread counts its caller's stack in a process-wide map, which ThreadCreations copies
 * out under the same lock. Offload joins the two: the calling fiber waits on a channel while a
 * helper thread runs the function.
 */
#include "platform/runtime/task.h"

#include <pthread.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "platform/runtime/chan.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/scheduler.h"
#include "platform/runtime/waits.h"

namespace zt::runtime {

std::atomic<void (*)()> detail::taskStartHook{nullptr};

namespace {

struct Creations {
  detail::SampledMutex mu;
  std::map<Stack, std::int64_t> stacks ZT_GUARDED_BY(mu);
};

// Never destroyed: threads may still start while static objects are torn down at exit.
Creations& creations() {
  static Creations* c = new Creations;
  return *c;
}

}  // namespace

void detail::StartThread(const std::string& name, std::function<void()> fn) {
  std::uintptr_t pcs[kMaxStackDepth];
  // Walked before the lock is taken, so that other starting threads do not wait for it.
  const int depth = CaptureStack(pcs, kMaxStackDepth, 0);
  {
    Creations& c = creations();
    MutexLock lock(c.mu);
    c.stacks[Stack(pcs, pcs + depth)]++;
  }
  std::thread([name, fn = std::move(fn)] {
    // A name above 15 bytes would be refused, not shortened, leaving the thread unnamed.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (auto hook = detail::taskStartHook.load(std::memory_order_acquire)) hook();
    fn();
  }).detach();
}

void Go(std::string name, std::function<void()> fn) {
  detail::Spawn(std::move(name), std::move(fn));
}

void GoThread(const std::string& name, std::function<void()> fn) {
  detail::StartThread(name, std::move(fn));
}

void Offload(const std::function<void()>& fn) {
  if (!detail::CurrentFiber()) {
    fn();
    return;
  }
  Chan<Unit> done(1);
  // Capturing fn by reference works because recv keeps this frame alive until fn has returned.
  detail::StartThread("helper", [&] {
    fn();
    done.send({});
  });
  Sleeping working;  // the task's own work, done elsewhere: not a wait for the block profile
  done.recv();
}

std::uintptr_t TaskId() {
  thread_local const char threadIdentity = 0;
  // Fibers come first: they share one thread, so its thread-local address could not tell them
  // apart.
  if (detail::Fiber* f = detail::CurrentFiber()) return reinterpret_cast<std::uintptr_t>(f);
  return reinterpret_cast<std::uintptr_t>(&threadIdentity);
}

std::vector<TaskInfo> LiveTasks() {
  std::vector<TaskInfo> out;
  const int tid = detail::SchedulerThreadId();
  for (const std::string& name : detail::FiberNames()) out.push_back({name, tid});
  return out;
}

std::vector<StackRecord> ThreadCreations() {
  Creations& c = creations();
  MutexLock lock(c.mu);
  std::vector<StackRecord> out;
  for (const auto& [stack, count] : c.stacks) out.push_back({stack, count, 0});
  return out;
}

}  // namespace zt::runtime
