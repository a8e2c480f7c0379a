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

Result<std::string> ReadFile(const std::string& path) {
  auto [file, err] = FileDescriptor::Open(path, O_RDONLY);
  if (err) return {{}, err};
  std::string content;
  // The size is only a hint: files in /proc report 0, and a file may grow while it is read.
  if (struct stat st; ::fstat(file.get(), &st) == 0 && st.st_size > 0) {
    content.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = RetryEINTR([&] { return ::read(file.get(), buf, sizeof buf); });
    if (n == 0) return {std::move(content), {}};
    if (n < 0) return {{}, PathError("read", path, errno)};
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
