// The operating system seam, in the manner of {fmt}'s os.h: a file descriptor that closes itself,
// one retry of calls that a signal interrupts, and whole-file reads and writes whose errors carry
// the system's text in the program's forms ("read /etc: is a directory", see zt::PathError).
//
// Thread-safety: the functions may be called from any thread. A FileDescriptor is like the int it
// holds: one owner, which may hand it to another thread by moving it.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error/error.h"

namespace zt::os {

// Calls f until it does not fail with EINTR and returns its last result. f wraps one system call
// that reports a failure as -1 with errno set (open, read, write, send, connect, flock, getrandom).
template <class F>
auto RetryEINTR(F&& f) -> decltype(f()) {
  for (;;) {
    auto r = f();
    if (!(r == -1 && errno == EINTR)) return r;
  }
}

// Owns one open file descriptor and closes it when destroyed. Move-only; -1 holds none.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  // Opens path with the flags of open(2), O_CLOEXEC added. Fails with "open <path>: <reason>".
  static Result<FileDescriptor> Open(const std::string& path, int flags, mode_t mode = 0);

  // The descriptor, -1 when none is held.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership: returns the descriptor and holds none.
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held, if any, ignoring a failure, and takes fd instead.
  void reset(int fd = -1);
  // Closes the descriptor held and reports the failure: "close <name>: <reason>" (a PathError,
  // errnum() set). Holds none afterwards, also on failure; closing none fails with EBADF.
  Error Close(std::string_view name);

 private:
  int fd_ = -1;
};

// The most that is read whole into memory from outside (a file, an HTTP body): far above any
// real configuration, credential file or service answer, far below what would hurt the process.
inline constexpr std::size_t kWholeReadLimit = std::size_t{4} << 20;

// The reason given for input over `limit` bytes: "larger than the limit of 4 MiB".
std::string OverLimit(std::size_t limit);

// The whole content of the regular file at path, at most `limit` bytes. Errors are PathErrors
// with errnum() set: "open <path>: <reason>" for a file that does not open, "read <path>:
// <reason>" for one that opens but cannot be read (a directory: "read /etc: is a directory"),
// "read <path>: not a regular file" for a device or FIFO (never waited on), and
// "read <path>: larger than the limit of 4 MiB" (EFBIG) for one that holds more.
Result<std::string> ReadFile(const std::string& path, std::size_t limit = kWholeReadLimit);

// Writes all of bytes to fd, going on after short writes and interruptions. The value is the
// number of bytes written, all of them on success; the error is the system's reason alone
// ("no space left on device", errnum() set), for the caller to put in its own form.
Result<std::size_t> WriteAll(int fd, std::string_view bytes);

}  // namespace zt::os
