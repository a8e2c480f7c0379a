/*
 * Records in a mutex-guarded set which signals have a handler, so a repeated call keeps the first
 * one.
 */
#include "platform/prof/signal_handler.h"

#include "platform/runtime/lock.h"

namespace zt::platform::prof {

void InstallSignalHandler(int signal, void (*handler)(int, siginfo_t*, void*)) {
  static runtime::PlainMutex mu;
  static sigset_t installed ZT_GUARDED_BY(mu);  // zero-initialised, which is the empty set
  runtime::MutexLock lk(mu);
  if (sigismember(&installed, signal) == 1) return;
  struct sigaction sa {};
  sa.sa_sigaction = handler;
  // SA_RESTART lets many interrupted system calls resume rather than fail with EINTR.
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  sigaddset(&installed, signal);
}

}  // namespace zt::platform::prof
