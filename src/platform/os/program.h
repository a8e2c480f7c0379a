// RunProgram: runs another program to its end and takes what it writes to standard output, within
// a size and a time limit, for callers that ask a helper program for a value.
//
// Thread-safe: each call owns its child. The child is always reaped before the call returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/error/error.h"

namespace zt::os {

struct ProgramLimits {
  std::size_t maxOutput;              // bytes of standard output at most
  std::chrono::milliseconds timeout;  // until the output has ended and the program has exited
};

// Runs argv[0] (a path; PATH is not searched) with the arguments argv and the process's
// environment. Its standard input is /dev/null, its standard error is ours, no other descriptor is
// passed on, and it runs in a process group of its own with no signal blocked and every signal's
// action at its default.
// Returns its standard output when it exits with status 0. Errors never quote the output:
// "start <path>: <reason>", "exit status N", "killed by signal N", "output longer than N bytes",
// "still running after <timeout>". On the last two the program's process group is killed.
// Once StopPrograms has run: "stopped: the agent is stopping" (the program is not started).
Result<std::string> RunProgram(const std::vector<std::string>& argv, ProgramLimits limits);

// For the agent's stop: kills the process group of every program RunProgram is running (each
// call then reaps its own and returns "stopped: the agent is stopping") and starts none from now
// on. For good: there is no way back.
void StopPrograms();

}  // namespace zt::os
