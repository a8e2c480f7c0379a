/*
 * Helpers for tests that need real processes, files and ports: they start programs with their
 * output in a log file, make temporary directories and find or await TCP ports on 127.0.0.1.
 * ChildProcess and RunCommand share spawn and differ in who ends the program: the owner with a
 * signal, or the program itself.
 */
#include "testing/peers/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/error/error.h"

namespace zt::peers {

namespace {

pid_t spawn(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call; the list must end
  // with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* out = logFile.empty() ? "/dev/null" : logFile.c_str();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The actions run in order, so standard error joins the file just opened as standard output.
  // Append mode lets several programs or runs share one log.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) Panic("cannot start " + argv[0]);
  return pid;
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/zt-peers-XXXXXX";
  if (!mkdtemp(tmpl)) Panic("mkdtemp failed");
  path_ = tmpl;
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = File(name);
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& logFile)
    : pid_(spawn(argv, logFile)) {}

ChildProcess::~ChildProcess() {
  kill(pid_, SIGTERM);
  int status = 0;
  // Waits without a limit, so the program must end on SIGTERM.
  waitpid(pid_, &status, 0);
}

bool RunCommand(const std::vector<std::string>& argv, const std::string& logFile) {
  pid_t pid = spawn(argv, logFile);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // A program ended by a signal counts as failed, like one with a non-zero exit status.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string TestSetting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    std::fprintf(stderr, "%s is not set: run the tests through ctest\n", name);
    // Ends the whole test program, as an empty setting is treated like a missing one.
    std::exit(2);
  }
  return value;
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel choose; getsockname then tells which port it took. Nothing reserves the
  // port after the close, so the caller should bind it soon.
  sockaddr_in a = loopback(0);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Panic("bind failed");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool WaitForPort(int port, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Each attempt uses a new socket, and at least one is made even with a limit of 0. The server
    // sees the successful attempt as a connection that closes at once.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace zt::peers
