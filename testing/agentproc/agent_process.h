// For tests that run the agent program as a supervisor or a user would: starts it with the given
// arguments and nothing but the given environment, its standard output and error going to files
// in a directory of the caller's, and waits for its exit status. A child still running when the
// object goes away is killed and reaped. Not thread-safe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zt::testing {

class AgentProcess {
 public:
  // Starts `program` with `args`; the outputs go to dir/stdout and dir/stderr.
  AgentProcess(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, const std::string& dir);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the exit; the exit status, or -1 when the program did not exit normally.
  int Wait();

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string dir_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zt::testing
