#include "platform/os/os.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/peers/process.h"

namespace zt::os {
namespace {

bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(RetryEINTRTest, RetriesOnlyInterruptions) {
  int calls = 0;
  EXPECT_EQ(RetryEINTR([&] {
              ++calls;
              if (calls < 3) {
                errno = EINTR;
                return -1;
              }
              return 7;
            }),
            7);
  EXPECT_EQ(calls, 3);

  calls = 0;
  EXPECT_EQ(RetryEINTR([&] {
              ++calls;
              errno = EBADF;
              return -1;
            }),
            -1);
  EXPECT_EQ(calls, 1) << "another failure is returned at once";
  EXPECT_EQ(errno, EBADF);
}

TEST(FileDescriptorTest, ClosesWhatItOwnsOnce) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  {
    FileDescriptor a(fds[0]);
    FileDescriptor b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.get(), fds[0]);
    FileDescriptor c;
    c = std::move(b);
    EXPECT_TRUE(isOpen(fds[0]));
  }
  EXPECT_FALSE(isOpen(fds[0])) << "closed when its owner went";

  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  FileDescriptor kept(fds[0]);
  EXPECT_EQ(kept.release(), fds[0]);
  EXPECT_FALSE(kept.valid());
  EXPECT_TRUE(isOpen(fds[0])) << "released, not closed";
  kept.reset(fds[0]);
  EXPECT_FALSE(kept.Close("pipe"));
  EXPECT_FALSE(isOpen(fds[0]));
  const Error again = kept.Close("pipe");
  EXPECT_EQ(again.message(), "close pipe: bad file descriptor");
  EXPECT_EQ(again.errnum(), EBADF);
}

TEST(FileDescriptorTest, OpenGivesThePathError) {
  peers::TempDir tmp;
  auto [missing, err] = FileDescriptor::Open(tmp.File("none"), O_RDONLY);
  EXPECT_FALSE(missing.valid());
  EXPECT_EQ(err.message(), "open " + tmp.File("none") + ": no such file or directory");
  EXPECT_EQ(err.errnum(), ENOENT);

  auto [made, madeErr] = FileDescriptor::Open(tmp.File("new"), O_WRONLY | O_CREAT, 0600);
  ASSERT_FALSE(madeErr) << madeErr.message();
  EXPECT_TRUE(made.valid());
  EXPECT_EQ(::fcntl(made.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(ReadFileTest, ReadsTheWholeFile) {
  peers::TempDir tmp;
  std::string big(200000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto [content, err] = ReadFile(tmp.Write("big", big));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(content, big) << "more than one read, bytes as they are";

  const auto [empty, emptyErr] = ReadFile(tmp.Write("empty", ""));
  EXPECT_FALSE(emptyErr);
  EXPECT_EQ(empty, "");
}

TEST(ReadFileTest, ReadsFilesThatReportNoSize) {
  const auto [cmdline, err] = ReadFile("/proc/self/cmdline");
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(cmdline.empty());
}

TEST(ReadFileTest, ErrorsSayWhichStepFailed) {
  peers::TempDir tmp;
  const auto [none, openErr] = ReadFile(tmp.File("missing"));
  EXPECT_EQ(openErr.message(), "open " + tmp.File("missing") + ": no such file or directory");
  EXPECT_EQ(openErr.errnum(), ENOENT);

  const auto [dir, readErr] = ReadFile(tmp.Path());
  EXPECT_EQ(readErr.message(), "read " + tmp.Path() + ": is a directory")
      << "a directory opens but cannot be read";
  EXPECT_EQ(readErr.errnum(), EISDIR);
}

TEST(ReadFileTest, ReadsOnlyRegularFilesUpToTheLimit) {
  peers::TempDir tmp;
  ASSERT_EQ(::mkfifo(tmp.File("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::size_t limit;
    std::string error;  // empty: read whole
  } cases[] = {
      {tmp.Write("at", "12345678"), 8, ""},
      {tmp.Write("over", "123456789"), 8,
       "read " + tmp.File("over") + ": larger than the limit of 8 bytes"},
      {tmp.Write("kib", std::string(2049, 'x')), 2048,
       "read " + tmp.File("kib") + ": larger than the limit of 2 KiB"},
      {"/dev/zero", kWholeReadLimit, "read /dev/zero: not a regular file"},
      {tmp.File("fifo"), kWholeReadLimit, "read " + tmp.File("fifo") + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto [content, err] = ReadFile(c.path, c.limit);
    EXPECT_EQ(err.message(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(content.size(), c.limit);
    }
  }
  // A file that grows past the limit while it is read (one that reports no size) stops there.
  const auto [self, selfErr] = ReadFile("/proc/self/cmdline", 4);
  EXPECT_EQ(selfErr.message(), "read /proc/self/cmdline: larger than the limit of 4 bytes");
  EXPECT_EQ(selfErr.errnum(), EFBIG);
}

TEST(WriteAllTest, WritesEverythingOrSaysWhy) {
  peers::TempDir tmp;
  auto [file, err] = FileDescriptor::Open(tmp.File("out"), O_WRONLY | O_CREAT, 0600);
  ASSERT_FALSE(err);
  const std::string bytes(100000, 'x');
  const auto [n, writeErr] = WriteAll(file.get(), bytes);
  EXPECT_FALSE(writeErr);
  EXPECT_EQ(n, bytes.size());
  EXPECT_EQ(ReadFile(tmp.File("out")).value, bytes);

  auto [readOnly, roErr] = FileDescriptor::Open(tmp.File("out"), O_RDONLY);
  ASSERT_FALSE(roErr);
  const auto [none, badErr] = WriteAll(readOnly.get(), "x");
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(badErr.message(), "bad file descriptor");
  EXPECT_EQ(badErr.errnum(), EBADF);
}

}  // namespace
}  // namespace zt::os
