// Helpers for tests that run outside programs: a temporary directory, a child process that is
// stopped on every way out, one-shot commands, and local ports. Thread-safe apart from the
// objects themselves (one owner each).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace zt::peers {

// A fresh directory under /tmp, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file with the content (bytes as they are) and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A program running in the background; terminated and reaped on destruction. Its output goes to
// logFile (or nowhere).
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& logFile = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Runs a program to its end; true when it exited with status 0.
bool RunCommand(const std::vector<std::string>& argv, const std::string& logFile = "");

// A setting that ctest gives the test in its environment: ZT_SOURCE_DIR (the source tree) or the
// path of a program the test runs (see zt_test's ENV). Ends the test program with a message when
// it is missing: run the tests through ctest.
std::string TestSetting(const char* name);

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Waits until something accepts connections on 127.0.0.1:port; false after `limit`.
bool WaitForPort(int port, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zt::peers
