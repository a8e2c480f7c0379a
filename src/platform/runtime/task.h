// Tasks: fibers run by the scheduler's one thread, with a registry of the live ones.
//
// Go starts fn as a new task named `name` and returns at once; the task leaves the registry when
// fn returns. Tasks take turns on the scheduler's thread: one runs until it waits (on a channel,
// a timer, a descriptor with Poll), so a task must never block the thread otherwise. Work that
// cannot wait on a descriptor (reading debug information, a slow disk) goes to Offload.
// A runtime failure that escapes fn ends the process, as any uncaught failure does. Thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/stack.h"

namespace zt::runtime {

void Go(std::string name, std::function<void()> fn);

// Starts fn on a thread of its own, for work that must go on while the scheduler's thread is held
// up (a watchdog, an orderly stop's clean-up, whose time bound must hold whatever it calls). It
// may use channels and timers as tasks do. Thread-safe.
void GoThread(const std::string& name, std::function<void()> fn);

// Runs fn on a helper thread and waits for it, letting the other tasks run meanwhile; on a thread
// that is not a task, runs it there.
void Offload(const std::function<void()>& fn);

// The calling task's identity, never 0; a thread that is not a task has one of its own.
std::uintptr_t TaskId();

// One live task.
struct TaskInfo {
  std::string name;
  int tid;  // the kernel thread id of the thread it runs on
};

// The tasks started with Go that have not returned yet, oldest first.
std::vector<TaskInfo> LiveTasks();

// The stacks that started threads (the scheduler's, helpers), each with the number it started.
std::vector<StackRecord> ThreadCreations();

namespace detail {
// Runs on every new thread of the runtime before its work, when set (the CPU profiler arms the
// thread's timer there).
extern std::atomic<void (*)()> taskStartHook;

// Starts a detached thread named `name` (the kernel keeps 15 bytes) that runs fn, recorded for
// the thread-creation profile.
void StartThread(const std::string& name, std::function<void()> fn);
}  // namespace detail

}  // namespace zt::runtime
