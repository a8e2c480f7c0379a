/*
 * Exercises the process-wide logger through its free functions and the Logger object, reading back
 * what reached the log file. The fixture gives each test a fresh file and the INFO level, since
 * level and output are shared state that would otherwise carry over from one test to the next.
 * Tests then change the level or the output, write, and compare the lines added since the last
 * read. Calls that end the process run in a child, and the parent inspects the file or standard
 * error afterwards.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/peers/process.h"

namespace zt::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
// This is the test process's own pid. Lines written by a death test's child carry another one, so
// those are matched by pattern instead.
const std::string kPid = "pid[" + std::to_string(::getpid()) + "] ";

// Every test logs to a log file of its own at level INFO.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLevel(kInfo);
    ASSERT_FALSE(UseLogfile(path_));
  }
  void TearDown() override { SetLevel(kInfo); }

  // The lines written since the last call, without the date and time (empty lines are those of
  // texts that ended in two newlines).
  std::vector<std::string> lines() {
    // The file is opened anew on each call and read from the saved offset. Each line advances it
    // by its length plus the newline: "ab" followed by an empty line moves it by 3 and then 1.
    std::ifstream in(path_);
    in.seekg(read_);
    std::vector<std::string> out;
    const std::regex stamp("^" + kStamp);
    for (std::string line; std::getline(in, line);) {
      read_ += line.size() + 1;
      EXPECT_TRUE(line.empty() || std::regex_search(line, stamp)) << line;
      out.push_back(std::regex_replace(line, stamp, ""));
    }
    return out;
  }

  // Declared first because the two paths below are initialised from it.
  peers::TempDir tmp_;
  const fs::path dir_ = tmp_.Path();
  std::string path_ = tmp_.File("agent.log");
  std::size_t read_ = 0;
};

TEST_F(LogTest, WhatEachLevelWrites) {
  struct Row {
    int level;
    std::vector<std::string> want;
  };
  // The prefix depends on the level in force, not on the kind of message: a warning has no pid at
  // level 3 but gains one from level 4 up. Level 5 adds nothing to these three calls.
  const Row rows[] = {
      {0, {}},
      {1, {}},
      {2, {}},
      {3, {"[WARN] warn"}},
      {4, {"[INFO] " + kPid + "info", "[WARN] " + kPid + "warn"}},
      {5, {"[INFO] " + kPid + "info", "[WARN] " + kPid + "warn"}},
      {6, {"[DEBUG] " + kPid + "debug", "[INFO] " + kPid + "info", "[WARN] " + kPid + "warn"}},
  };
  for (const Row& r : rows) {
    SetLevel(r.level);
    EXPECT_EQ(Level(), r.level);
    Debugln("debug");
    Println("info");
    Warnln("warn");
    EXPECT_EQ(lines(), r.want) << "level " << r.level;
  }
}

TEST_F(LogTest, SetLevelClampsAndLevel7AddsTheSourcePosition) {
  // Values outside the range are clamped, not rejected. 9 also turns on the source position, which
  // 6 does not.
  SetLevel(9);
  EXPECT_EQ(Level(), kDebug);
  // Must stay directly above the Debugf whose position is expected.
  const int line = __LINE__ + 1;
  Debugf("x={}", 1);
  EXPECT_EQ(lines(), std::vector<std::string>{"log_test.cpp:" + std::to_string(line) +
                                              ": [DEBUG] " + kPid + "x=1"});

  SetLevel(6);  // any other level turns the position off again
  Debugf("x={}", 2);
  EXPECT_EQ(lines(), std::vector<std::string>{"[DEBUG] " + kPid + "x=2"});

  SetLevel(-1);
  EXPECT_EQ(Level(), kDisabled);
  Warnln("hidden");
  EXPECT_TRUE(lines().empty());
}

TEST_F(LogTest, FormsJoinTheirOperands) {
  const Error err("timeout");
  // Print puts a space only between two operands that are both not strings, hence "took1.5s" but
  // "3 true"; Println puts one between all of them.
  Print("took", 1500ms, 3, true, err, "!");
  Println("took", 1500ms, 3, true, err, "!");
  Printf("{} of {}", 1, "two");
  Warn("count", 7, 8);
  Warnf("{:.1f}%", 99.5);
  Logger{}.Warnf("via {}", "Logger");
  Logger{}.Printf("via {}", "Logger");
  Println("ends with newline\n");
  Printf("ends with newline\n");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "[INFO] " + kPid + "took1.5s 3 true timeout!",
                         "[INFO] " + kPid + "took 1.5s 3 true timeout !",
                         "[INFO] " + kPid + "1 of two",
                         "[WARN] " + kPid + "count7 8",
                         "[WARN] " + kPid + "99.5%",
                         "[WARN] " + kPid + "via Logger",
                         "[INFO] " + kPid + "via Logger",
                         "[INFO] " + kPid + "ends with newline",
                         "",  // the "ln" form adds its own newline to the text's
                         "[INFO] " + kPid + "ends with newline",
                     }));
}

TEST_F(LogTest, LevelNames) {
  const char* names[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                         "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  for (int i = 0; i <= 7; ++i) EXPECT_EQ(ToString(LogLevel(i)), names[i]);
  // A value without a name is shown as its number.
  EXPECT_EQ(ToString(LogLevel(8)), "LogLevel(8)");
}

TEST_F(LogTest, FailedUseLogfileKeepsTheCurrentOutput) {
  const std::string missing = (dir_ / "no-such-dir" / "agent.log").string();
  EXPECT_EQ(UseLogfile(missing).message(), "open " + missing + ": no such file or directory");
  fs::create_directory(dir_ / "ro");
  // Read and execute still let the directory be listed and entered, but creating a file in it
  // needs write permission.
  fs::permissions(dir_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string unwritable = (dir_ / "ro" / "agent.log").string();
  if (::access((dir_ / "ro").c_str(), W_OK) != 0) {  // root may write anywhere
    EXPECT_EQ(UseLogfile(unwritable).message(), "open " + unwritable + ": permission denied");
  }
  // Both failures must leave the file chosen in SetUp in use.
  Println("still here");
  EXPECT_EQ(lines(), std::vector<std::string>{"[INFO] " + kPid + "still here"});
}

TEST_F(LogTest, UseLogfileKeepsTheSourcePositionAndRotates) {
  // Set before the output changes, to show that the position setting carries over to the new file.
  SetLevel(7);
  const std::string rotating = (dir_ / "rotating.log").string();
  // A line here takes about 60 bytes, so two exceed 100 and the ten lines rotate more often than
  // the two backups that may be kept.
  ASSERT_FALSE(UseLogfile(rotating, {.MaxSize = 100, .MaxBackups = 2}));
  // lines() now reads the new file; nothing has been read yet, so the offset is still 0.
  path_ = rotating;
  for (int i = 0; i < 10; ++i) Println("line", i);
  std::vector<std::string> got = lines();
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(got.back().starts_with("log_test.cpp:")) << got.back();
  int backups = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    // Adds 1 for each match. The dot at the end of the prefix keeps the current file out of the
    // count.
    backups += e.path().filename().string().starts_with("rotating.log.");
  }
  EXPECT_EQ(backups, 2);
}

TEST_F(LogTest, HugeMessageIsWrittenWhole) {
  // 4 << 20 is 4194304 characters, and they must come back as one line, neither cut nor split.
  const std::string big(4 << 20, 'q');
  Println(big);
  EXPECT_EQ(lines(), std::vector<std::string>{"[INFO] " + kPid + big});
}

TEST_F(LogTest, ConcurrentTasksWriteWholeLines) {
  constexpr int kTasks = 4, kLines = 300;
  std::vector<std::thread> tasks;
  for (int t = 0; t < kTasks; ++t) {
    tasks.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) Println("task", t, "line", i, std::string(100, 'x'));
    });
  }
  for (auto& t : tasks) t.join();
  std::vector<std::string> got = lines();
  // 4 x 300 = 1200 lines; a lost or split one changes the count, a mixed one fails the pattern.
  ASSERT_EQ(got.size(), size_t{kTasks * kLines});
  const std::regex whole(R"(\[INFO\] pid\[\d+\] task \d line \d+ x{100})");
  for (const std::string& s : got) ASSERT_TRUE(std::regex_match(s, whole)) << s;
}

TEST_F(LogTest, FatalFormsExitWithStatus1WrittenOrNot) {
  const std::string want = "^" + kStamp + R"(\[FATAL\] pid\[[0-9]+\] bad 1 2\n$)";
  struct Row {
    int level;
    std::string wantLine;  // a regular expression, "" for none
  };
  // With level 0 nothing is written, yet the exit status is still 1. Level 1 writes the line
  // without a pid.
  const Row rows[] = {{4, want}, {1, "^" + kStamp + R"(\[FATAL\] bad 1 2\n$)"}, {0, ""}};
  for (const Row& r : rows) {
    SetLevel(r.level);
    const std::regex line(r.wantLine);
    auto check = [&] {
      std::string got =
          fs::exists(path_) ? (std::stringstream() << std::ifstream(path_).rdbuf()).str() : "";
      if (r.wantLine.empty()) {
        EXPECT_EQ(got, "");
      } else {
        EXPECT_TRUE(std::regex_match(got, line)) << got;
      }
      // Removing the file after each form means the next check sees only the line of its own
      // child.
      fs::remove(path_);
    };
    fs::remove(path_);
    // The operands carry their own spaces, since Print-style joining adds none beside a string;
    // all forms thus give "bad 1 2".
    EXPECT_EXIT(Fatal("bad ", 1, " ", 2), ::testing::ExitedWithCode(1), "");
    check();
    EXPECT_EXIT(Fatalf("bad {} {}", 1, 2), ::testing::ExitedWithCode(1), "");
    check();
    EXPECT_EXIT(Fatalln("bad", 1, 2), ::testing::ExitedWithCode(1), "");
    check();
    EXPECT_EXIT(Logger{}.Fatalln("bad", 1, 2), ::testing::ExitedWithCode(1), "");
    check();
  }
}

// Not a LogTest, because that fixture's SetUp would already have chosen a level and a file.
TEST(LogDefaultsTest, BeforeAnyChoiceLinesGoToStandardErrorAtInfo) {
  // Runs in a freshly started copy of this program, where no test has touched the logger yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto child = [] {
    Debugln("hidden");
    Println("hello", 1);
    ExitProcess(0);
  };
  // The anchors prove that the debug line was not written. Digits are spelled [0-9] because the
  // death test matcher may use POSIX syntax, which has no \d.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[INFO\\] pid\\[[0-9]+\\] "
              "hello 1\n$");
}

}  // namespace
}  // namespace zt::log
