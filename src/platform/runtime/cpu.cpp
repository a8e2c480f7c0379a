/*
 * Picks one CPU from the caller's affinity mask, then walks /proc/self/task to set affinity and
 * policy thread by thread. Failures before the walk return at once; during it the first error is
 * kept and the remaining threads are still handled.
 */
#include "platform/runtime/cpu.h"

#include <dirent.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zt::runtime {

Error UseOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return Error("could not limit the process to one CPU: sched_getaffinity: " + ErrnoText(errno));
  int cpu = sched_getcpu();
  // The reported CPU may be -1 on failure or lie outside the mask. With 2 and 5 allowed and 3
  // reported, the scan picks 2.
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) {
    cpu = -1;
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; i++)
      if (CPU_ISSET(i, &allowed)) cpu = i;
  }
  if (cpu < 0) return Error("could not limit the process to one CPU: empty CPU set");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  const sched_param batch{};

  // Threads started before this call (such as the timer task) are set one by one.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) {
    return Error("could not limit the process to one CPU: " +
                 PathError("open", "/proc/self/task", errno).message());
  }
  Error err;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..", which atoi would turn into 0, the id that means the calling thread.
    if (e->d_name[0] == '.') continue;
    pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    // A thread may end meanwhile (ESRCH); that is not a failure.
    if (sched_setaffinity(tid, sizeof one, &one) != 0 && errno != ESRCH && !err)
      err = Error("could not limit the process to one CPU: sched_setaffinity: " + ErrnoText(errno));
    if (sched_setscheduler(tid, SCHED_BATCH, &batch) != 0 && errno != ESRCH && !err) {
      err =
          Error("could not run the process as batch work: sched_setscheduler: " + ErrnoText(errno));
    }
  }
  closedir(dir);
  return err;
}

}  // namespace zt::runtime
