/*
 * Pins down how a process ends on a fatal condition: its exit status and the text it leaves on
 * standard error. Bodies that end the process run under EXPECT_EXIT in a child, so a log level or
 * log file set there does not reach the other tests. The expected text is put together from shared
 * regex pieces, with ^ and $ where nothing else may be printed. The CatchPanic tests mostly go
 * through runAsStartUpTask, so that the failure happens on a task while its creator waits.
 */
#include "common/exit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "log/log.h"
#include "platform/error/error.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "testing/peers/process.h"

namespace zt::common {

// Outside the anonymous namespace so that the stack trace can name it.
[[gnu::noinline]] void failDeepInTheStartUp() { Panic("cannot parse the ARN"); }

namespace {

using namespace std::chrono_literals;

// The line layout on standard error, where these tests' children log (the logger's default).
const std::string kStamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
const std::string kFatalPid = "\\[FATAL\\] pid\\[[0-9]+\\] ";

// Runs fn in a task of its own, as the agent's start-up does, and waits for the exit.
[[noreturn]] void runAsStartUpTask(std::function<void()> fn) {
  runtime::Go("startup", std::move(fn));
  runtime::Chan<runtime::Unit> never;  // waits as a task waits, where the caller is one
  // Nothing sends on this queue or closes it, so only the end of the process leaves the loop.
  for (;;) never.recv();
}

TEST(FatallnTest, WritesOneFatalLineAndExitsWithItsStatus) {
  for (int status : {3, 4, 7}) {
    // The status is also passed as a message part, which shows that numbers are joined with blanks
    // like words: "missing --api-token 3".
    EXPECT_EXIT(Fatalln(status, "missing", "--api-token", status),
                ::testing::ExitedWithCode(status),
                kStamp + kFatalPid + "missing --api-token " + std::to_string(status) + "\n$");
  }
}

TEST(FatallnTest, CarriesThePidAtEveryLevelAndNothingAtLevel0) {
  struct Row {
    int level;
    std::string want;
  };
  const Row rows[] = {
      {3, kStamp + kFatalPid + "gone\n$"},
      {1, kStamp + kFatalPid + "gone\n$"},
      {0, "^$"},
  };
  for (const Row& r : rows) {
    auto child = [&r] {
      log::SetLevel(r.level);
      Fatalln(4, "gone");
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(4), r.want) << "level " << r.level;
  }
}

TEST(FatallnTest, NamesTheCallerAtLevel7) {
  // The offset leads from this line to the Fatalln call in the child, so it must change when lines
  // are added between them.
  const int line = __LINE__ + 3;
  auto child = [] {
    log::SetLevel(7);
    Fatalln(7, "config", "fetch failed");
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(7),
              kStamp + "exit_test\\.cpp:" + std::to_string(line) + ": " + kFatalPid +
                  "config fetch failed\n$");
}

TEST(FatallnTest, HangingWriteStillEndsTheProcessWithTheStatus) {
  peers::TempDir dir;
  const std::string fifo = dir.File("agent.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader is opened first because a non-blocking open for writing fails on a FIFO that has no
  // reader.
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // kept open, never read
  ASSERT_GE(reader, 0);

  auto child = [&fifo] {
    // Status 100 keeps a failed log set-up apart from the expected 4.
    if (log::UseLogfile(fifo)) std::_Exit(100);
    int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    const std::string chunk(4096, 'f');
    // Once the pipe is full the non-blocking write returns -1 and the loop ends, leaving no room
    // for the fatal line.
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    exitFatal(4, std::source_location::current(), "proxy set-up failed\n", 20ms);
  };
  const auto start = std::chrono::steady_clock::now();
  // The empty pattern matches any output; only the status and the elapsed time count here.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(4), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the watchdog ends a hanging write";
  ::close(reader);
}

TEST(CatchPanicTest, RuntimeFailureEndsWithStatus125AndTheStackOfTheFailure) {
  auto child = [] { runAsStartUpTask([] { CatchPanic(failDeepInTheStartUp); }); };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(125),
              kStamp + kFatalPid +
                  "PANIC: cannot parse the ARN stack trace:\n    .*failDeepInTheStartUp.*\n$");
}

TEST(CatchPanicTest, PanicLineIsWrittenAtLevel3WithThePidAndNotAtLevel0) {
  auto atLevel = [](int level) {
    log::SetLevel(level);
    runAsStartUpTask([] { CatchPanic([] { Panic("boom"); }); });
  };
  EXPECT_EXIT(atLevel(3), ::testing::ExitedWithCode(125), kStamp + kFatalPid + "PANIC: boom ");
  EXPECT_EXIT(atLevel(0), ::testing::ExitedWithCode(125), "^$");
}

TEST(CatchPanicTest, ReturnsWhenTheTaskReturns) {
  bool ran = false;
  CatchPanic([&ran] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(CatchPanicTest, FailureOfAnotherTaskIsNotTakenForThePanicOfTheStartUp) {
  auto child = [] {
    runtime::Go("startup",
                [] { CatchPanic([] { runAsStartUpTask([] { Panic("in another task"); }); }); });
    // pause returns after a handled signal, so it is called again until the abort ends the
    // process.
    for (;;) ::pause();
  };
  EXPECT_EXIT(child(), ::testing::KilledBySignal(SIGABRT), "in another task");
}

}  // namespace
}  // namespace zt::common
