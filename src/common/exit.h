// Fatal exits of the start-up: Fatalln ends the process with a chosen status after one FATAL
// line, and CatchPanic ends it with status 125 when the start-up task fails at run time. Both
// write through logFatal and first arm a watchdog task that ends the process with the same status
// should the write hang.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "log/message.h"

namespace zt::common {

// The calling task's stack, innermost frame first: "stack trace:" and one demangled frame a line.
std::string StackTrace();

// The message of a failure; "unknown failure" for one that carries none.
std::string FailureText(std::exception_ptr failure);

// How long the watchdogs give the FATAL line before they end the process anyway.
inline constexpr std::chrono::seconds kFatalWatchdog{5};

// Writes "[FATAL] pid[N] text" straight through the logger's current writer, with the process id
// whatever the level, and nothing at level DISABLED. At level SOURCE the line names `where`.
void logFatal(std::source_location where, std::string_view text);

// Arms a watchdog that ends the process with `status` after `watchdog`, writes the FATAL line and
// ends the process with `status`.
[[noreturn]] void exitFatal(int status, std::source_location where, std::string_view text,
                            std::chrono::nanoseconds watchdog);

// Writes one FATAL line with the operands joined by blanks and ends the process with `status`.
template <class... Rest>
[[noreturn]] void Fatalln(int status, log::OperandAt first, const Rest&... rest) {
  log::Buffer text;
  log::AppendOperands(text, true, first.operand, rest...);
  exitFatal(status, first.where, {text.data(), text.size()}, kFatalWatchdog);
}

// Runs the start-up task. When a runtime failure leaves it, writes the FATAL line
// "PANIC: <failure> stack trace:" with the task's stack at the point of failure, and ends the
// process with status 125. Returns when the task returns.
//
// The failure is taken before the stack unwinds, so CatchPanic must be the outermost frame that
// could handle it: a catch further up the task would see the failure first. Failures of other
// tasks end the process as any uncaught failure does.
void CatchPanic(const std::function<void()>& task,
                std::source_location where = std::source_location::current());

}  // namespace zt::common
