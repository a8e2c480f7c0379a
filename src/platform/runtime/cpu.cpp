#include "platform/runtime/cpu.h"

#include <dirent.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zt::runtime {

Error PinToOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
    return Error("sched_getaffinity: " + ErrnoText(errno));
  int first = -1;
  for (int i = 0; i < CPU_SETSIZE && first < 0; i++)
    if (CPU_ISSET(i, &allowed)) first = i;
  if (first < 0) return Error("sched_getaffinity: empty CPU set");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);

  // Threads started before this call (the uptime and timer tasks) are pinned one by one.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return PathError("open", "/proc/self/task", errno);
  Error err;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
    // A thread may end meanwhile (ESRCH); that is not a failure.
    if (sched_setaffinity(tid, sizeof one, &one) != 0 && errno != ESRCH && !err)
      err = Error("sched_setaffinity: " + ErrnoText(errno));
  }
  closedir(dir);
  return err;
}

}  // namespace zt::runtime
