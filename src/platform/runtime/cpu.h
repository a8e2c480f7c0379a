// Puts the whole process on one CPU: every thread it has now (and so every thread started later)
// is pinned to the CPU the caller runs on, or the first of its allowed set, and scheduled as batch
// work (SCHED_BATCH). Pinning where the process already runs spreads many agents over the CPUs as
// the kernel placed them. As batch work, a task that wakes another is not preempted by it, so the
// tasks that one tick wakes run one after another instead of switching back and forth; a woken
// task waits at most for the running one's time slice. Threads started later allocate from the
// main malloc arena. An error names what could not be done ("could not limit the process to one
// CPU: ..." or "could not run the process as batch work: ...").
#pragma once

#include "platform/error/error.h"

namespace zt::runtime {

Error UseOneCpu();

}  // namespace zt::runtime
