// Tasks: named threads with a registry of the live ones.
//
// Go starts fn on a new thread named `name` (the kernel keeps the first 15 bytes; the name shows
// in `top -H`) and returns at once; the thread is detached and leaves the registry when fn returns.
// A runtime failure that escapes fn ends the process, as any uncaught failure does.
// Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zt::runtime {

void Go(std::string name, std::function<void()> fn);

// One live task.
struct TaskInfo {
  std::string name;
  int tid;  // kernel thread id
};

// The tasks started with Go that have not returned yet, oldest first.
std::vector<TaskInfo> LiveTasks();

}  // namespace zt::runtime
