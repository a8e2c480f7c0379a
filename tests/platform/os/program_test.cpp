#include "platform/os/program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/peers/process.h"

namespace zt::os {
namespace {

using namespace std::chrono;

constexpr ProgramLimits kLimits{1000, seconds(10)};

Result<std::string> Shell(const std::string& script, ProgramLimits limits = kLimits) {
  return RunProgram({"/bin/sh", "-c", script}, limits);
}

// True when the process has ended (gone, or a zombie that its new parent has not reaped yet).
bool Ended(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  return line.substr(line.rfind(')') + 2, 1) == "Z";
}

// A signal is delivered after kill() returns: give a killed process a second to end.
bool EndsSoon(const std::string& pid) {
  for (int i = 0; i < 200 && !Ended(pid); ++i) std::this_thread::sleep_for(milliseconds(5));
  return Ended(pid);
}

// No child of this process is left, not even one waiting to be reaped.
bool NoChildren() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

TEST(RunProgramTest, OutputOfAProgramThatSucceeds) {
  struct Row {
    std::string script;
    std::string output;
  };
  const Row rows[] = {
      {"printf 'a\\0b'; echo to-stderr >&2", std::string("a\0b", 3)},
      {"cat", ""},                      // standard input is empty, not ours
      {"ls /proc/$$/fd", "0\n1\n2\n"},  // nothing of ours leaks into the program
      {"head -c 1000 /dev/zero | tr '\\0' x", std::string(1000, 'x')},  // exactly the limit
  };
  for (const Row& r : rows) {
    auto [out, err] = Shell(r.script);
    EXPECT_FALSE(err) << r.script << ": " << err.message();
    EXPECT_EQ(out, r.output) << r.script;
  }
  EXPECT_TRUE(NoChildren());
}

TEST(RunProgramTest, FailuresNeverQuoteTheOutput) {
  struct Row {
    const char* script;
    const char* error;
  };
  const Row rows[] = {
      {"echo secret; exit 3", "exit status 3"},
      {"echo secret; kill -9 $$", "killed by signal 9"},
      {"head -c 1001 /dev/zero", "output longer than 1000 bytes"},
      {"yes secret", "output longer than 1000 bytes"},  // never ends by itself
      {"echo secret; sleep 30", "still running after 200ms"},
      {"exec >&-; sleep 30", "still running after 200ms"},  // output ended, program did not
  };
  for (const Row& r : rows) {
    const auto start = steady_clock::now();
    auto [out, err] = Shell(r.script, {1000, milliseconds(200)});
    EXPECT_EQ(err.message(), r.error) << r.script;
    EXPECT_LT(steady_clock::now() - start, seconds(10)) << r.script;
    EXPECT_TRUE(NoChildren()) << r.script << ": reaped on every way out";
  }
  auto [out, err] = RunProgram({"/nonexistent/program"}, kLimits);
  EXPECT_EQ(err.message(), "start /nonexistent/program: no such file or directory");
}

TEST(RunProgramTest, TimeLimitEndsWhatTheProgramStarted) {
  peers::TempDir dir;
  const std::string pidFile = dir.File("pid");
  auto [out, err] = Shell("sleep 30 & echo $! > " + pidFile + "; wait", {1000, milliseconds(200)});
  EXPECT_EQ(err.message(), "still running after 200ms");
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(EndsSoon(pid)) << "the background sleep was killed with its group";
}

// The agent's stop ends a program that hangs, and all it started, at once; no program starts after.
// In a process of its own, since the stop is for good.
TEST(RunProgramDeathTest, StopEndsRunningProgramsAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  peers::TempDir dir;
  const std::string pidFile = dir.File("pid");
  EXPECT_EXIT(
      {
        Result<std::string> result;
        std::thread run([&] {
          result = Shell("sleep 30 & echo $! > " + pidFile + ".tmp; mv " + pidFile + ".tmp " +
                         pidFile + "; wait");
        });
        std::string pid;
        for (int i = 0; i < 2000 && pid.empty(); ++i) {
          std::this_thread::sleep_for(milliseconds(5));
          std::ifstream(pidFile) >> pid;
        }
        const auto start = steady_clock::now();
        StopPrograms();
        run.join();
        const bool quick = steady_clock::now() - start < seconds(5);
        const bool ended = EndsSoon(pid) && NoChildren();
        const bool stopped = result.err.message() == "stopped: the agent is stopping";
        const bool noMore = Shell("true").err.message() == "stopped: the agent is stopping";
        std::fprintf(stderr, "pid=%s quick=%d ended=%d stopped=%d noMore=%d\n", pid.c_str(), quick,
                     ended, stopped, noMore);
        std::exit(!pid.empty() && quick && ended && stopped && noMore ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zt::os
