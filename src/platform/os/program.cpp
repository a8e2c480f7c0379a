#include "platform/os/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>

#include "platform/os/os.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/poll.h"
#include "platform/text/text.h"

extern char** environ;

namespace zt::os {
namespace {

// The programs running, each with whether the stop killed it; none are started once stopping.
// A program stays here until it has exited but before it is reaped, so that its process id (and
// group id) cannot name another process when the stop kills it.
runtime::PlainMutex programsMu;
bool stopping ZT_GUARDED_BY(programsMu) = false;
std::map<pid_t, bool> programs ZT_GUARDED_BY(programsMu);

const char kStopped[] = "stopped: the agent is stopping";

// Kills the program's process group, and the program itself in case it left the group.
void KillGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Starts the program with its standard output on `out`; the value is its process id.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int out) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Only the three standard descriptors go along, whatever a library opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The caller's blocked and ignored signals are its own business, not the program's; a group of
  // its own lets a kill reach whatever the program started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {-1, PathError("start", argv[0], rc)};
  return {pid, {}};
}

// Reads the output until it ends and the program has exited (seen on its pidfd), within the
// limits. Returns the first limit or failure met.
Error Collect(int out, int exited, ProgramLimits limits, std::string& output) {
  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  bool ended = false, gone = false;
  while (!ended || !gone) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left.count() <= 0) {
      return Error("still running after " + text::FormatDuration(limits.timeout));
    }
    pollfd fds[2] = {{ended ? -1 : out, POLLIN, 0}, {gone ? -1 : exited, POLLIN, 0}};
    runtime::Poll(fds, 2, left);
    if (fds[1].revents != 0) gone = true;
    if (fds[0].revents == 0) continue;
    // One byte beyond the limit tells that the output is too long.
    char buf[65536];
    const std::size_t room = limits.maxOutput + 1 - output.size();
    const ssize_t n = RetryEINTR([&] { return ::read(out, buf, std::min(sizeof buf, room)); });
    if (n < 0) return SystemError(errno);
    if (n == 0) ended = true;
    output.append(buf, static_cast<std::size_t>(n));
    if (output.size() > limits.maxOutput) {
      return Error("output longer than " + std::to_string(limits.maxOutput) + " bytes");
    }
  }
  return {};
}

}  // namespace

Result<std::string> RunProgram(const std::vector<std::string>& argv, ProgramLimits limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {{}, PathError("start", argv[0], errno)};
  FileDescriptor out(fds[0]), in(fds[1]);
  // Spawned under the lock, so that a stop either finds the program or comes before it started.
  runtime::MutexLock lock(programsMu);
  if (stopping) return {{}, Error(kStopped)};
  auto [pid, err] = Spawn(argv, in.get());
  if (!err) programs[pid] = false;
  lock.unlock();
  in.reset();  // the program holds the only writing end now
  if (err) return {{}, err};
  // Glibc 2.36 declares pidfd_open without C linkage, so the call goes to the kernel directly.
  FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::string output;
  Error failure = exited.valid() ? Collect(out.get(), exited.get(), limits, output)
                                 : PathError("watch", argv[0], errno);
  if (failure) KillGroup(pid);  // the group takes along what the program started
  lock.lock();
  const bool stopped = programs[pid];
  programs.erase(pid);
  lock.unlock();
  if (stopped) failure = Error(kStopped);
  int status = 0;
  if (RetryEINTR([&] { return ::waitpid(pid, &status, 0); }) < 0 && !failure) {
    failure = PathError("wait for", argv[0], errno);
  }
  if (failure) return {{}, failure};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {std::move(output), {}};
  if (WIFEXITED(status)) return {{}, Error("exit status " + std::to_string(WEXITSTATUS(status)))};
  return {{}, Error("killed by signal " + std::to_string(WTERMSIG(status)))};
}

void StopPrograms() {
  runtime::MutexLock lock(programsMu);
  stopping = true;
  for (auto& [pid, stopped] : programs) {
    stopped = true;
    KillGroup(pid);
  }
}

}  // namespace zt::os
