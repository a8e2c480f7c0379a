#include "platform/runtime/task.h"

#include <pthread.h>
#include <unistd.h>

#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "platform/runtime/waits.h"

namespace zt::runtime {

std::atomic<void (*)()> detail::taskStartHook{nullptr};

namespace {

struct Registry {
  std::mutex mu;
  std::list<TaskInfo> live;                 // guarded by mu
  std::map<Stack, std::int64_t> creations;  // guarded by mu
};

// Never destroyed: tasks may still run while static objects are torn down at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void Go(std::string name, std::function<void()> fn) {
  std::uintptr_t pcs[kMaxStackDepth];
  const int depth = CaptureStack(pcs, kMaxStackDepth, 0);
  {
    Registry& r = registry();
    auto lock = detail::Lock(r.mu);
    r.creations[Stack(pcs, pcs + depth)]++;
  }
  std::thread([name = std::move(name), fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    if (auto hook = detail::taskStartHook.load(std::memory_order_acquire)) hook();
    Registry& r = registry();
    std::list<TaskInfo>::iterator self;
    {
      auto lock = detail::Lock(r.mu);
      self = r.live.insert(r.live.end(), TaskInfo{name, static_cast<int>(gettid())});
    }
    fn();
    auto lock = detail::Lock(r.mu);
    r.live.erase(self);
  }).detach();
}

std::vector<TaskInfo> LiveTasks() {
  Registry& r = registry();
  auto lock = detail::Lock(r.mu);
  return {r.live.begin(), r.live.end()};
}

std::vector<StackRecord> ThreadCreations() {
  Registry& r = registry();
  auto lock = detail::Lock(r.mu);
  std::vector<StackRecord> out;
  for (const auto& [stack, count] : r.creations) out.push_back({stack, count, 0});
  return out;
}

}  // namespace zt::runtime
