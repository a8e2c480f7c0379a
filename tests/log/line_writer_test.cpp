/*
 * Drives the line writer through sinks that record, fail or write to standard error, and compares
 * the exact bytes each one receives. Every formatted call should reach the sink as one complete
 * write: prefix, text and a single closing newline. The recording sinks keep their data in a
 * vector owned by the test, because the writer takes ownership of the sink itself.
 */
#include "log/line_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zt::log {
namespace {

// Keeps every write it gets as one entry.
class RecordingSink : public Sink {
 public:
  // The vector must outlive the writer that owns this sink; the tests declare it first, so it is
  // destroyed last.
  explicit RecordingSink(std::vector<std::string>* writes) : writes_(writes) {}
  Error Write(std::string_view bytes) override {
    writes_->emplace_back(bytes);  // the line writer's lock serialises the calls
    return Error();
  }

 private:
  std::vector<std::string>* writes_;
};

// Records every write it is asked for and fails each one.
class FailingSink : public Sink {
 public:
  explicit FailingSink(std::vector<std::string>* attempts) : attempts_(attempts) {}
  Error Write(std::string_view bytes) override {
    attempts_->emplace_back(bytes);
    return Error("disk full");
  }

 private:
  std::vector<std::string>* attempts_;
};

TEST(LineWriterTest, PrefixesFollowTheFlags) {
  std::vector<std::string> writes;
  LineWriter w(std::make_unique<RecordingSink>(&writes), LineWriter::kDate | LineWriter::kTime);

  w.Printf("a {} b", 1);
  // Flags can change between lines; each line follows the flags set when it is written.
  w.SetFlags(0);
  w.Printf("plain");
  w.SetFlags(LineWriter::kShortFile);
  // Must stay directly above the Printf, because the expected position is the line after this one.
  const int line = __LINE__ + 1;
  w.Printf("with position\n");
  w.SetFlags(LineWriter::kTime | LineWriter::kShortFile);
  // An empty text still produces a line: the prefix followed by the newline.
  w.Output(std::source_location::current(), "");

  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(
      std::regex_match(writes[0], std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} a 1 b\n)")))
      << writes[0];
  EXPECT_EQ(writes[1], "plain\n");
  EXPECT_EQ(writes[2], "line_writer_test.cpp:" + std::to_string(line) + ": with position\n")
      << "a text that ends with a newline gets no second one";
  EXPECT_TRUE(
      std::regex_match(writes[3], std::regex(R"(\d{2}:\d{2}:\d{2} line_writer_test\.cpp:\d+: \n)")))
      << writes[3];
}

TEST(LineWriterTest, DateAndTimeAreLocal) {
  std::vector<std::string> writes;
  LineWriter w(std::make_unique<RecordingSink>(&writes), LineWriter::kDate | LineWriter::kTime);
  // The second may turn over while the line is written, so a stamp matching the clock either
  // before or after the call is accepted.
  std::time_t before = std::time(nullptr);
  w.Printf("x");
  std::time_t after = std::time(nullptr);
  auto local = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S x\n", &tm);
    return std::string(buf);
  };
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0] == local(before) || writes[0] == local(after)) << writes[0];
}

TEST(LineWriterTest, ConcurrentLinesStayWholeOneWriteEach) {
  std::vector<std::string> writes;
  LineWriter w(std::make_unique<RecordingSink>(&writes), 0);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kLines; ++i) w.Printf("task {} line {} {}", t, i, std::string(64, 'x'));
    });
  }
  for (auto& t : threads) t.join();
  // One entry per call, 4 x 500 = 2000. A line sent in two writes would raise the count, and mixed
  // text would fail the pattern below.
  ASSERT_EQ(writes.size(), size_t{kThreads * kLines});
  const std::regex whole(R"(task \d line \d+ x{64}\n)");
  for (const std::string& s : writes) ASSERT_TRUE(std::regex_match(s, whole)) << s;
}

TEST(LineWriterTest, FailedWriteIsIgnored) {
  std::vector<std::string> attempts;
  LineWriter w(std::make_unique<FailingSink>(&attempts), 0);
  w.Printf("lost");
  w.Printf("lost too");
  EXPECT_EQ(attempts, (std::vector<std::string>{"lost\n", "lost too\n"}))
      << "each line is tried once, and a failure stops nothing";
}

// Writes to standard error, for the exit tests.
class StderrSink : public Sink {
 public:
  Error Write(std::string_view bytes) override {
    (void)!::write(2, bytes.data(), bytes.size());
    return Error();
  }
};

TEST(LineWriterTest, FatallnWritesItsLineAndExitsWithStatus1) {
  LineWriter w(std::make_unique<StderrSink>(), 0);
  // The call runs in a child process, whose changes to a vector the parent would never see, so the
  // line goes to standard error, where the death test can match it. The anchors rule out any extra
  // output.
  EXPECT_EXIT(w.Fatalln("cannot go on:", 42), ::testing::ExitedWithCode(1), "^cannot go on: 42\n$");
}

}  // namespace
}  // namespace zt::log
