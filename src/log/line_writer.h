// The line writer: puts the local date and time and, when asked, the caller's source position
// before each text and writes it, with a newline added when the text lacks one, as one write to
// its sink. Its own Printf and Fatalln write plain lines (no level tag, not filtered by level);
// Fatalln then ends the process with status 1.
//
// Thread-safe: whole lines are serialised under one lock; the flags may change at any time.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <source_location>
#include <string_view>
#include <utility>

#include "log/message.h"
#include "platform/error/error.h"

namespace zt::log {

// Where the line writer's bytes go: standard error, the rotating log file or syslog.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes all the bytes of one line. Called under the line writer's lock only.
  virtual Error Write(std::string_view bytes) = 0;
};

// Ends the process at once with the status. No exit handlers or static destructors run: other
// tasks may still be using process-wide objects.
[[noreturn]] void ExitProcess(int status);

class LineWriter {
 public:
  enum Flag : unsigned {
    kDate = 1,       // yyyy/mm/dd and a space
    kTime = 2,       // hh:mm:ss and a space
    kShortFile = 4,  // base name of the caller's source file, ":", line and ": "
  };

  // Takes ownership of the sink.
  LineWriter(std::unique_ptr<Sink> sink, unsigned flags);

  unsigned Flags() const { return flags_.load(std::memory_order_relaxed); }
  void SetFlags(unsigned flags) { flags_.store(flags, std::memory_order_relaxed); }

  // Writes one line for a call made at `where`; the result of the write is ignored.
  void Output(std::source_location where, std::string_view text);

  template <class... Args>
  void Printf(FormatFor<Args...> f, Args&&... args) {
    Buffer b;
    fmt::format_to(std::back_inserter(b), f.format, std::forward<Args>(args)...);
    Output(f.where, {b.data(), b.size()});
  }

  // Writes the operands joined by single spaces and ends the process with status 1.
  template <class... Rest>
  [[noreturn]] void Fatalln(OperandAt first, const Rest&... rest) {
    Buffer b;
    AppendOperands(b, true, first.operand, rest...);
    Output(first.where, {b.data(), b.size()});
    ExitProcess(1);
  }

 private:
  std::unique_ptr<Sink> sink_;
  std::atomic<unsigned> flags_;
  std::mutex mu_;  // held for each whole write to sink_
};

}  // namespace zt::log
