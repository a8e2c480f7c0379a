// The process lock: an exclusive lock on a file that keeps a second copy of the agent out.
// The file is kept open, locked, for the life of the process; it is never unlocked or removed,
// and the system releases the lock when the process ends.
#pragma once

#include <string>

#include "platform/error/error.h"

namespace zt::sys::locking {

// Creates `dir` with its missing parents (mode 0755), opens or creates dir/name (mode 0400) for
// reading and locks it with LockFile_NoBlock. A directory that cannot be created ends the process
// with "error creating locking directory (<dir>): <error>" and status 1. When another process
// holds the lock the error's errnum() is EWOULDBLOCK ("resource temporarily unavailable"); any
// other failure names the file ("open <path>: ...", "flock <path>: ...").
Error LockProcess(const std::string& dir, const std::string& name);

// An exclusive, non-blocking lock on the whole open file `fd` (put into blocking mode first).
// When another holder has it, the error is the system's "resource temporarily unavailable" with
// errnum() EWOULDBLOCK.
Error LockFile_NoBlock(int fd);

}  // namespace zt::sys::locking
