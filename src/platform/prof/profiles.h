// The snapshot profiles by name, each written as one gzip-compressed profile.proto:
//   "heap"          sampled allocations (see heap.h)
//   "block"         time tasks waited on channels, selects, timers and locks (runtime/waits.h):
//                   contentions/count, delay/nanoseconds
//   "mutex"         contended locks, likewise
//   "goroutine"     the current stack of every live task, one sample each, labelled with the
//                   task's name ("task"): goroutine/count
//   "threadcreate"  the stacks that started threads: threadcreate/count
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::platform::prof {

// The current profile of that name; an error for any other name, and for "goroutine" when the
// unwinder cannot be loaded.
Result<std::string> WriteProfile(std::string_view name);

}  // namespace zt::platform::prof
