#include "platform/runtime/task.h"

#include <pthread.h>
#include <unistd.h>

#include <list>
#include <mutex>
#include <thread>

namespace zt::runtime {
namespace {

struct Registry {
  std::mutex mu;
  std::list<TaskInfo> live;  // guarded by mu
};

// Never destroyed: tasks may still run while static objects are torn down at exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

void Go(std::string name, std::function<void()> fn) {
  std::thread([name = std::move(name), fn = std::move(fn)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    Registry& r = registry();
    std::list<TaskInfo>::iterator self;
    {
      std::lock_guard lock(r.mu);
      self = r.live.insert(r.live.end(), TaskInfo{name, static_cast<int>(gettid())});
    }
    fn();
    std::lock_guard lock(r.mu);
    r.live.erase(self);
  }).detach();
}

std::vector<TaskInfo> LiveTasks() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return {r.live.begin(), r.live.end()};
}

}  // namespace zt::runtime
