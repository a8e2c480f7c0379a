// The agents' standard signal handling: on hangup, interrupt, terminate or a self-interrupt the
// agent sends its shut-down event and runs its clean-up side by side, waits at most 5.5 s for
// both, logs one exit line and ends with status 0.
//
//   zt-docdb-control version 1.9.124 exiting on terminated [event:sent] [extra:clean]
//
// The event word is "[event:sent]" or "[event:timeout]"; the clean-up word "[extra:clean]",
// "[extra:dirty]" (it returned false), "[extra:panic]" (it failed at run time; the failure is
// logged as "EXIT CLEANUP PANIC: ..." with a stack trace) or "[extra:timeout:<state>]", where
// <state> is the text form of what the clean-up last put into its CleanupState; empty without a
// clean-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apiclient/client.h"
#include "platform/runtime/lock.h"

namespace zt::shutdown {

// A slot the clean-up fills with what it is waiting for, so that the exit line can tell which
// wait did not finish. Thread-safe.
class CleanupState {
 public:
  // Holds a value through its text form, made when the exit line needs it.
  void Set(std::function<std::string()> textForm);
  // The text form of the value; "<nil>" while empty, "panic" when making it fails.
  std::string Text() const;

 private:
  mutable runtime::PlainMutex mu_;
  std::function<std::string()> textForm_ ZT_GUARDED_BY(mu_);
};

// The clean-up: gets the signal and the state slot, returns true for a clean finish.
using CleanupHandler = std::function<bool(int sig, CleanupState& state)>;

// How long the shut-down event and the clean-up get together.
inline constexpr std::chrono::milliseconds kExitTimeout{5500};

// Runs the signal loop with the standard handler; never returns. `extraHandler` may be empty.
[[noreturn]] void HandleStandardSignals(std::shared_ptr<apiclient::Client> client,
                                        std::uint64_t hostId, const std::string& program,
                                        const std::string& version, CleanupHandler extraHandler,
                                        std::chrono::nanoseconds timeout = kExitTimeout);

}  // namespace zt::shutdown
