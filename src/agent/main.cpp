// zt-docdb-control: keeps the monitoring service informed about one DocumentDB cluster.
#include <malloc.h>

#include "agent/startup.h"
#include "common/exit.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"

// The start-up runs as a task like every other, so that its exchanges share the tasks' one
// connection cache; the main thread only waits, never woken, while the process lives.
int main() {
  // Per-thread malloc arenas serve threads that allocate on several CPUs at once. Here the tasks
  // allocate on one thread, the helpers seldom: more arenas would only keep more free blocks. Set
  // before any other thread allocates.
  mallopt(M_ARENA_MAX, 1);
  zt::runtime::Go("main", [] { zt::common::CatchPanic(zt::agent::Run); });
  zt::runtime::Chan<zt::runtime::Unit> never(0);
  never.recv();
}
