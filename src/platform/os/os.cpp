#include "platform/os/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zt::os {

Result<FileDescriptor> FileDescriptor::Open(const std::string& path, int flags, mode_t mode) {
  const int fd = RetryEINTR([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return {{}, PathError("open", path, errno)};
  return {FileDescriptor(fd), {}};
}

void FileDescriptor::reset(int fd) {
  // Linux closes the descriptor even when close fails (EINTR included): never retried.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Error FileDescriptor::Close(std::string_view name) {
  const int fd = release();
  if (::close(fd) != 0) return PathError("close", name, errno);
  return {};
}

std::string OverLimit(std::size_t limit) {
  std::string size = limit % (1 << 20) == 0   ? std::to_string(limit >> 20) + " MiB"
                     : limit % (1 << 10) == 0 ? std::to_string(limit >> 10) + " KiB"
                                              : std::to_string(limit) + " bytes";
  return "larger than the limit of " + size;
}

Result<std::string> ReadFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; a regular file ignores it.
  auto [file, err] = FileDescriptor::Open(path, O_RDONLY | O_NONBLOCK);
  if (err) return {{}, err};
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return {{}, PathError("read", path, errno)};
  if (S_ISDIR(st.st_mode)) return {{}, PathError("read", path, EISDIR)};
  if (!S_ISREG(st.st_mode)) return {{}, PathError("read", path, EINVAL, "not a regular file")};
  const Error tooLarge = PathError("read", path, EFBIG, OverLimit(limit));
  if (static_cast<std::uint64_t>(st.st_size) > limit) return {{}, tooLarge};
  // The size is only a hint: files in /proc report 0, and a file may grow while it is read.
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = RetryEINTR([&] { return ::read(file.get(), buf, sizeof buf); });
    if (n == 0) return {std::move(content), {}};
    if (n < 0) return {{}, PathError("read", path, errno)};
    if (content.size() + static_cast<std::size_t>(n) > limit) return {{}, tooLarge};
    content.append(buf, static_cast<std::size_t>(n));
  }
}

Result<std::size_t> WriteAll(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        RetryEINTR([&] { return ::write(fd, bytes.data() + done, bytes.size() - done); });
    if (n < 0) return {done, SystemError(errno)};
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

}  // namespace zt::os
