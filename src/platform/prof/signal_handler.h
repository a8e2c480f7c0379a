// The profiler's signal handlers: installed once, for the life of the process, so that a signal
// that arrives late (after its profile ended) finds a handler that ignores it.
#pragma once

#include <signal.h>

namespace zt::platform::prof {

// Installs `handler` for `signal` (SA_SIGINFO, SA_RESTART) the first time it is called for that
// signal; later calls do nothing. Thread-safe.
void InstallSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*));

}  // namespace zt::platform::prof
