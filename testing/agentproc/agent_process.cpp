/*
 * Spawns a child process with its output redirected to files, and tracks it by its process id
 * until it is reaped. A positive id means the child is still to be waited for; every method that
 * signals or waits checks this first.
 */
#include "testing/agentproc/agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zt::testing {

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& dir)
    : dir_(dir) {
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn takes arrays of writable char pointers ended by null. The pointers refer into
  // these copies, so the copies must not change before the spawn.
  std::vector<std::string> argStore = {program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = env;
  std::vector<char*> argv, envp;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The program is taken as a path; PATH is not searched. Failure comes back as the return value.
  const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
}

// SIGKILL cannot be caught or ignored, so the wait that follows ends.
AgentProcess::~AgentProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void AgentProcess::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

// Clearing the id after reaping makes a second call return the stored status, and keeps Signal and
// the destructor from hitting an unrelated process that got the same id.
int AgentProcess::Wait() {
  if (pid_ > 0) {
    int ws = 0;
    waitpid(pid_, &ws, 0);
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    pid_ = -1;
  }
  return status_;
}

std::string AgentProcess::Stdout() const { return ReadFile(dir_ + "/stdout"); }
std::string AgentProcess::Stderr() const { return ReadFile(dir_ + "/stderr"); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zt::testing
