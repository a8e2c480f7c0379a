#include "testing/aws/aws_standin.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/error/error.h"

extern char** environ;

namespace zt::aws {
namespace {

// Returns what came before the end of the stream if no newline arrives, so a script that has
// exited yields an empty line rather than an error.
std::string ReadLine(std::FILE* f) {
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

}  // namespace

AwsStandIn::AwsStandIn() {
  int toChild[2], fromChild[2];
  // Close-on-exec keeps the pipe ends out of the child except for the copies made as descriptors 0
  // and 1. If the child held the write end of its own input, it would never see that input end.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    Panic("aws stand-in: pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // A process group of its own, so that a Ctrl-C meant for the owner does not reach the script
  // (its life ends with its input), and no signal mask inherited from the owner.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  const std::string script = std::string(ZT_AWS_STANDIN_SCRIPT);
  const char* argv[] = {"/usr/bin/python3", script.c_str(), nullptr};
  int rc = posix_spawn(&pid_, argv[0], &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The owner's copies of the child's ends must go: with fromChild[1] still open here, ReadLine
  // would wait forever on a script that died.
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) Panic("aws stand-in: cannot run /usr/bin/python3");
  in_ = fdopen(toChild[1], "w");
  out_ = fdopen(fromChild[0], "r");
  const std::string first = ReadLine(out_);
  if (!first.starts_with("listening on ")) {
    // The destructor does not run for an object whose constructor did not finish, so the child is
    // reaped here.
    Stop();
    Panic("aws stand-in did not start (is python3-botocore installed?): " + first);
  }
  // "listening on " is 13 characters long, so "listening on 40123" gives 40123.
  port_ = std::stoi(first.substr(13));
}

AwsStandIn::~AwsStandIn() { Stop(); }

void AwsStandIn::Stop() {
  if (in_) std::fclose(in_);
  if (out_) std::fclose(out_);
  in_ = out_ = nullptr;
  if (pid_ <= 0) return;
  // 300 polls 10 ms apart give the script about 3 s to exit after its input ended.
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string AwsStandIn::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json AwsStandIn::Command(const nlohmann::json& cmd) {
  const std::string line = cmd.dump() + "\n";
  // The stream to the pipe is buffered; without the flush the script would wait for the command
  // while ReadLine waits for the reply.
  if (std::fputs(line.c_str(), in_) < 0 || std::fflush(in_) != 0) {
    Panic("aws stand-in: cannot send a command");
  }
  // With exceptions off, a malformed or empty line parses to a discarded value, which is not an
  // object and so fails the check below.
  nlohmann::json reply = nlohmann::json::parse(ReadLine(out_), nullptr, false);
  if (!reply.is_object() || !reply.value("ok", false)) {
    Panic("aws stand-in: command " + cmd.dump() + " failed: " + reply.dump());
  }
  return reply;
}

nlohmann::json AwsStandIn::Requests(bool clear) {
  return Command({{"op", "requests"}, {"clear", clear}})["requests"];
}

void AwsStandIn::Reset() { Command({{"op", "reset"}}); }

}  // namespace zt::aws
