// Stacks for the profiler: the program counters of the calling thread's frames, innermost first;
// the addresses are named only when a profile is written. Every address is a return address, so
// a name is looked up at the address minus one; the interrupted instruction of a signal frame is
// stored plus one.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/error/error.h"

namespace zt::runtime {

// The deepest stack kept; deeper frames are cut off.
inline constexpr int kMaxStackDepth = 64;

using Stack = std::vector<std::uintptr_t>;

// One distinct stack of a profile with what was counted there.
struct StackRecord {
  Stack stack;
  std::int64_t count = 0;
  std::int64_t nanos = 0;  // time waited, where the profile measures it
};

// Fills pcs with at most max frames of the calling thread, leaving out CaptureStack itself and
// the `skip` frames above it; returns their number. Uses the program's own unwinder (backtrace),
// whose cached lookups take a fraction of a microsecond; not for signal handlers.
int CaptureStack(std::uintptr_t* pcs, int max, int skip);

// Loads libunwind for CaptureSignalStack; call it before installing a handler that captures.
// Later calls do nothing. Thread-safe.
Error PrepareSignalStacks();

// The same for the code that a signal interrupted, from the handler's ucontext argument, with
// libunwind, which is async-signal-safe (some microseconds a stack). Returns 0 before
// PrepareSignalStacks succeeded, and when the thread is already inside the unwinder (a signal
// that interrupted another capture).
int CaptureSignalStack(void* ucontext, std::uintptr_t* pcs, int max);

}  // namespace zt::runtime
