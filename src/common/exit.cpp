#include "common/exit.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "log/log.h"
#include "platform/runtime/task.h"

namespace zt::common {
namespace {

constexpr int kPanicStatus = 125;

// A thread of its own, not a task: it must end the process even when the task that exits holds
// the scheduler's thread.
void armWatchdog(int status, std::chrono::nanoseconds delay) {
  runtime::GoThread("fatal-watchdog", [status, delay] {
    std::this_thread::sleep_for(delay);
    log::ExitProcess(status);
  });
}

// One frame of backtrace_symbols, "module(symbol+0x1f) [0xaddr]", with the symbol demangled.
std::string demangledFrame(const char* frame) {
  std::string s(frame);
  auto open = s.find('('), plus = s.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return s;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(s.substr(open + 1, plus - open - 1).c_str(), nullptr, nullptr, &status),
      &std::free);
  if (status != 0 || !name) return s;
  return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

// The start-up task being guarded (its runtime::TaskId, 0 for none) and where CatchPanic was
// called.
std::atomic<std::uintptr_t> guarded{0};
std::source_location guardedAt;  // written by the guarded task before guarded is set
std::atomic<std::terminate_handler> previous{nullptr};

// Runs when a failure finds no handler, with the failing stack still in place.
void onTerminate() {
  std::exception_ptr failure = std::current_exception();
  if (failure && guarded.load() == runtime::TaskId()) {
    armWatchdog(kPanicStatus, kFatalWatchdog);
    log::Buffer text;
    const std::string what = FailureText(failure), trace = StackTrace();
    log::AppendOperands(text, true, "PANIC:", what, trace);
    logFatal(guardedAt, {text.data(), text.size()});
    log::ExitProcess(kPanicStatus);
  }
  if (std::terminate_handler next = previous.load()) next();
  std::abort();
}

}  // namespace

std::string StackTrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string trace = "stack trace:";
  if (!symbols) return trace;
  for (int i = 0; i < n; ++i) trace += "\n    " + demangledFrame(symbols.get()[i]);
  return trace;
}

std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void logFatal(std::source_location where, std::string_view text) {
  if (log::Level() == log::kDisabled) return;
  log::Buffer line;
  fmt::format_to(std::back_inserter(line), "[{}] pid[{}] {}", "FATAL", ::getpid(), text);
  log::Writer()->Output(where, {line.data(), line.size()});
}

void exitFatal(int status, std::source_location where, std::string_view text,
               std::chrono::nanoseconds watchdog) {
  armWatchdog(status, watchdog);
  logFatal(where, text);
  log::ExitProcess(status);
}

void CatchPanic(const std::function<void()>& task, std::source_location where) {
  guardedAt = where;
  if (std::terminate_handler old = std::set_terminate(onTerminate); old != onTerminate) {
    previous.store(old);
  }
  guarded.store(runtime::TaskId());
  task();
  guarded.store(0);
}

}  // namespace zt::common
