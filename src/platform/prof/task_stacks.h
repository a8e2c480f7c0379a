// The current stacks of the live tasks, taken by interrupting each task's thread with SIGURG:
// the handler unwinds the interrupted stack into a slot that the caller then copies. A thread
// that does not answer within 100 ms is reported without a stack. Thread-safe.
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
