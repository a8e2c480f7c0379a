// The current stacks of the live tasks, each read where the task waits, and of the process's first
// thread, taken by interrupting it with SIGURG: the handler unwinds the interrupted stack into a
// slot that the caller then copies (no answer within 100 ms: no stack). Thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/error/error.h"
#include "platform/runtime/stack.h"

namespace zt::platform::prof {

struct TaskStack {
  std::string name;  // the task's name; "main" for the process's first thread
  runtime::Stack stack;
};

// Every task started with runtime::Go that is alive, and the process's first thread; an error
// when the unwinder cannot be loaded.
Result<std::vector<TaskStack>> TaskStacks();

}  // namespace zt::platform::prof
