// The CPU profile: where the process spends processor time.
//
// While it runs, every thread is interrupted by SIGPROF after each 10 ms of processor time that it
// uses (a POSIX CPU timer per thread, so 100 samples per second of the process's processor time,
// each charged to the thread that used it). The signal handler unwinds the interrupted stack into a
// table allocated at the start, without locks or allocation; the stacks are named only when
// StopCpuProfile writes the profile (sample types samples/count and cpu/nanoseconds). The table
// keeps 1024 distinct stacks; samples that find no room in it (or whose stack cannot be taken)
// are counted under the single frame "(lost samples)", so that the totals stay right.
// Threads started with runtime::Go while the profile runs are included from their start; other
// threads from the start of the profile. The profile's time is its start, its duration the time
// it ran. Thread-safe; one profile at a time.
#pragma once

#include <cstddef>
#include <string>

#include "platform/error/error.h"

namespace zt::platform::prof {

// Starts the profile; StopCpuProfile writes it into `out`, which must live until then. Fails with
// "cpu profiling already in use" while a profile runs, or when the unwinder cannot be loaded.
Error StartCpuProfile(std::string& out);

// Stops the profile and writes it (gzip-compressed profile.proto); nothing when none runs.
void StopCpuProfile();

namespace detail {
// StartCpuProfile with a table of `stacks` distinct stacks (at least 1).
Error StartCpuProfile(std::string& out, std::size_t stacks);
}  // namespace detail

}  // namespace zt::platform::prof
