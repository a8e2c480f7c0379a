// The process's signal queue: hangup, interrupt and terminate are delivered into a one-slot queue
// and handed to a handler one after the other. Other signals keep their default behaviour.
// Until HandleStandardSignals runs, the three signals have their default effect too.
#pragma once

#include <functional>
#include <string>

#include "platform/runtime/chan.h"

namespace zt::signals {

// Creates the queue, asks the system to deliver the three signals into it, and calls `handler`
// for each signal received, in the calling task. A signal that finds the slot taken is dropped.
// Never returns. A second call is a runtime failure: "HandleStandardSignals called twice".
[[noreturn]] void HandleStandardSignals(const std::function<void(int)>& handler);

// Closed once HandleStandardSignals has made the queue and the signals are delivered into it:
// `Listening().recv()` waits for that moment. Never closed before; process-wide.
runtime::Chan<runtime::Unit>& Listening();

// Puts an interrupt into the queue without waiting; false when the queue does not exist yet or
// its slot is taken.
bool SelfInterrupt();

// The description of a handled signal: "hangup", "interrupt", "terminated"; "signal N" otherwise.
std::string Name(int sig);

}  // namespace zt::signals
