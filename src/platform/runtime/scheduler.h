// The scheduler: every task is a fiber (a stackful coroutine, switched by Boost.Context) run by
// one thread, which sleeps in one epoll on the earliest timer, the descriptors that tasks wait for
// and a wake-up descriptor for other threads. A fiber runs until it waits (Park); the scheduler
// then runs the next ready one. Threads that are not fibers (main, tests, helpers) wait on their
// own wake-ups as before, and may wake fibers and start tasks. This is the runtime's inside: tasks
// see only Go, Chan, Select, the timers, Poll and Offload.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/stack.h"

namespace zt::runtime::detail {

struct Parker;
struct Fiber;

// Starts fn as a new fiber named `name`; the scheduler's thread starts with the first one.
// Thread-safe.
void Spawn(std::string name, std::function<void()> fn);

// The fiber the caller runs on; null for a thread that is not a fiber.
Fiber* CurrentFiber();

// With the caller a fiber that has put p where its waker finds it: switches away until p is
// woken, then returns on the same fiber.
void SuspendOn(Parker& p);
// Makes a suspended fiber ready to run; thread-safe.
void MakeReady(Fiber* f);

// Wakes the scheduler's thread so that it looks at its timers again (a new earliest deadline);
// nothing when called on that thread, which looks before it sleeps. Thread-safe.
void Nudge();

// Runs the timers that are due; returns the next deadline (time_point::max() for none). Called by
// the scheduler's thread only (timer.cpp).
std::chrono::steady_clock::time_point RunDueTimers();

// One live task and what it waits in now (innermost frame first); empty for one that never ran.
struct TaskStack {
  std::string name;
  Stack stack;
};
// Every live task's stack, oldest first; each task is stopped where it waits while its stack is
// read. Thread-safe.
std::vector<TaskStack> FiberStacks();

// The names of the live tasks, oldest first.
std::vector<std::string> FiberNames();

// The kernel thread id of the scheduler's thread; 0 before it started.
int SchedulerThreadId();

}  // namespace zt::runtime::detail
