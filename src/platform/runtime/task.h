// Tasks: named threads with a registry of the live ones.
//
// Go starts fn on a new thread named `name` (the kernel keeps the first 15 bytes; the name shows
// in `top -H`) and returns at once; the thread is detached and leaves the registry when fn returns.
// A runtime failure that escapes fn ends the process, as any uncaught failure does.
// Every start also records the stack that started the thread, for the thread-creation profile.
// Thread-safe.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/stack.h"

namespace zt::runtime {

void Go(std::string name, std::function<void()> fn);

// One live task.
struct TaskInfo {
  std::string name;
  int tid;  // kernel thread id
};

// The tasks started with Go that have not returned yet, oldest first.
std::vector<TaskInfo> LiveTasks();

// The stacks that called Go, each with the number of threads it started.
std::vector<StackRecord> ThreadCreations();

namespace detail {
// Runs on every new task's thread before its function, when set (the CPU profiler arms the
// thread's timer there).
extern std::atomic<void (*)()> taskStartHook;
}  // namespace detail

}  // namespace zt::runtime
