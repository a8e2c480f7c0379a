/*
 * Makes the lock directory, opens the file in it and takes the flock, giving up ownership of the
 * descriptor only once the lock is held; on an earlier return the descriptor closes itself.
 */
#include "sys/locking/locking.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "log/log.h"
#include "platform/os/os.h"

namespace zt::sys::locking {
namespace {

// mkdir -p with mode 0755 for what is created.
Error makeDirs(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? Error() : PathError("mkdir", dir, ENOTDIR);
  }
  // Parents come first: with only /run present, "/run/a/b" makes /run/a and then /run/a/b. A slash
  // at position 0 ends the recursion, as the root is never created.
  if (const std::size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0) {
    if (Error err = makeDirs(dir.substr(0, slash))) return err;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return PathError("mkdir", dir, errno);
  }
  return Error();
}

}  // namespace

Error LockProcess(const std::string& dir, const std::string& name) {
  if (Error err = makeDirs(dir)) {
    log::Fatalf("error creating locking directory ({}): {}", dir, err.message());
  }
  const std::string path = dir + "/" + name;
  auto [file, err] = os::FileDescriptor::Open(path, O_RDONLY | O_CREAT, 0400);
  if (err) return err;
  Error lockErr = LockFile_NoBlock(file.get());
  if (lockErr.errnum() == EWOULDBLOCK) return lockErr;
  if (lockErr) return PathError("flock", path, lockErr.errnum());
  // Kept open until the process ends: closing the file would release the lock.
  std::ignore = file.release();
  return Error();
}

Error LockFile_NoBlock(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // The lock belongs to the open file description, so a second open of the same file conflicts
  // even within one process, while a forked child shares the lock.
  const int rc = os::RetryEINTR([fd] { return flock(fd, LOCK_EX | LOCK_NB); });
  return rc == 0 ? Error() : SystemError(errno);
}

}  // namespace zt::sys::locking
