// The process-wide table of task states that every check-in reports, and the State handle through
// which a long-running task reports into it.
//
// Entries are created or replaced by Update and never removed, so a task that has ended keeps
// being reported with its final word. Thread-safe: every task reports concurrently. Each State
// has a lock of its own, held for the whole report (state lock first, then the table's lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/records.h"

namespace zt::checkin {

// State words.
inline constexpr std::string_view kStarted = "Started";
inline constexpr std::string_view kOK = "OK";
inline constexpr std::string_view kWarn = "Warn";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kExited = "Exited";
inline constexpr std::string_view kExitedOK = "ExitedOK";
inline constexpr std::string_view kExitedWarn = "ExitedWarn";

// Stores the entry of `name` with the word, the event text and the current time, and returns the
// word stored. "Exited" is rewritten by the state it ends: "ExitedOK" after nothing, "", "Started",
// "OK" or "ExitedOK"; "ExitedWarn" after "Warn" or "ExitedWarn"; "Exited" after anything else.
std::string Update(std::string_view name, std::string_view word, std::string_view event);

// A copy of every entry of the table, in no particular order.
std::vector<apiclient::AgentTaskStatus> Entries();

// A task's reporting handle. Reports after Exit are a programming error: the process fails with
// "checkin <word> for exited <name>".
class State {
 public:
  virtual ~State() = default;
  // "Error" with the text.
  virtual void Error(std::string_view text) = 0;
  // "Exited"; when a failure is passing through the caller, "Error" first. Call it on every way
  // out of the task from a scope guard's destructor, which is where a passing failure is seen.
  virtual void Exit() = 0;
  virtual std::string Name() const = 0;
  // "OK" with an empty text.
  virtual void Ok() = 0;
  // Calls `cb` with the word stored after each report and when the watchdog records "Timeout".
  // `cb` runs under the state's lock: it must be short and must not report on this state.
  virtual void Subscribe(std::function<void(const std::string&)> cb) = 0;
  // "Warn" with the text.
  virtual void Warn(std::string_view text) = 0;
};

// Makes the state of task `name` and stores "Started" for it. With a timeout above 0 a watchdog
// stores "Timeout" once per silent period of that length and warns "checkin timeout for <name>"
// at most once a minute while the task stays silent.
std::shared_ptr<State> StartWithTimeout(std::string_view name, std::chrono::nanoseconds timeout);

}  // namespace zt::checkin
