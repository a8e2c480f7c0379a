// The sandbox program: starts the local stand-ins of everything the agent talks to (see
// sandbox.h), writes how to point an agent at them to a file, and prints what the agent does,
// until SIGTERM, SIGHUP or SIGINT. An interrupt that was ignored when the program started (as for
// a program a script starts in the background) stays ignored, so that a Ctrl-C meant for the
// agent in the foreground leaves the sandbox serving until it is told to stop.
//   sandbox -agent-file=FILE [-step=8s]
// Exit status 0 after a stop, 1 when a stand-in cannot start or the file cannot be written, 2 for
// bad options.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/error/error.h"
#include "platform/flag/flag_set.h"
#include "platform/os/os.h"
#include "testing/sandbox/sandbox.h"

namespace {

using namespace std::chrono_literals;
using zt::Error;

// Writes the lines to `path` (mode 0600) in one step: a reader never sees a part of them.
Error writeSettings(const std::string& path, const std::vector<std::string>& lines) {
  std::string content;
  for (const auto& l : lines) content += l + "\n";
  const std::string part = path + ".part";
  auto [fd, err] = zt::os::FileDescriptor::Open(part, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err) return err;
  if (auto [n, werr] = zt::os::WriteAll(fd.get(), content); werr) {
    return Error("write " + part + ": " + werr.message());
  }
  if (Error cerr = fd.Close(part)) return cerr;
  if (rename(part.c_str(), path.c_str()) != 0) return zt::PathError("rename", part, errno);
  return {};
}

int run(zt::text::Duration step, const std::string& agentFile, const sigset_t& stops) {
  zt::testing::Sandbox sandbox(step, stdout);
  if (Error err = writeSettings(agentFile, sandbox.AgentSettings(false))) {
    fmt::print(stderr, "sandbox: {}\n", err.message());
    return 1;
  }
  std::string how = "sandbox: run the agent with this environment and these options (written to " +
                    agentFile + ", secrets masked here):\n";
  for (const auto& l : sandbox.AgentSettings(true)) how += "sandbox:   " + l + "\n";
  std::fputs(how.c_str(), stdout);
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stops, &sig);
  unlink(agentFile.c_str());
  fmt::print("sandbox: stopping on {}\n", strsignal(sig));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zt::flag::FlagSet flags("sandbox");
  zt::text::Duration step{};
  std::string agentFile;
  flags.DurationVar(&step, "step", 8s, "time between two steps of the cluster's script");
  flags.StringVar(&agentFile, "agent-file", "",
                  "file to write the agent's environment and options to, one per line");
  Error err = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!err && agentFile.empty()) err = Error("-agent-file is required");
  if (!err && step <= 0s) err = Error("-step must be above 0");
  if (!err && !flags.Args().empty()) err = Error("unexpected argument " + flags.Args().front());
  if (err) {
    fmt::print(stderr, "sandbox: {}\nusage: sandbox -agent-file=FILE [-step=DURATION]\n",
               err.message());
    return 2;
  }

  // The stop signals wait for sigwait, in every task started from here on.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  struct sigaction interrupt {};
  sigaction(SIGINT, nullptr, &interrupt);
  if (interrupt.sa_handler != SIG_IGN) sigaddset(&stops, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  int status = 0;
  try {
    status = run(step, agentFile, stops);
  } catch (const zt::RuntimeFailure& f) {
    fmt::print(stderr, "sandbox: {}\n", f.what());
    return 1;
  }
  if (status == 0) fmt::print("sandbox: stopped\n");
  return status;
}
