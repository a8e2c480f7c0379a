// The program's one logging facility: a process-wide level, leveled message functions, and the
// choice of output (standard error, the rotating log file, or the local syslog daemon).
//
// A line reads "yyyy/mm/dd hh:mm:ss [TAG] pid[N] message" (no date and time on syslog). The
// process id is there while the current level is INFO or above, whatever the message's own level.
// At level SOURCE the line names the caller's "file.cpp:line: " after the time.
//
//   Debugf, Debugln            written from DEBUG (6)  "DEBUG"
//   Print, Printf, Println     written from INFO (4)   "INFO"
//   Warn, Warnf, Warnln        written from WARN (3)   "WARN"
//   Fatal, Fatalf, Fatalln     written from FATAL (1)  "FATAL"  then exit status 1, written or not
//
// The plain forms join operands with a space only between two neighbours that are both not
// strings; the "ln" forms join them all with single spaces; the "f" forms take a {fmt} format.
// A suppressed call formats nothing. A line that cannot be written is lost without notice.
//
// Thread-safe: all tasks log concurrently. The output and the level are chosen once at start-up
// (before the other tasks start); until then lines go to standard error at level INFO.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "log/line_writer.h"
#include "log/logfile/logfile.h"
#include "log/message.h"
#include "platform/error/error.h"

namespace zt::log {

enum LogLevel : int {
  kDisabled = 0,  // nothing is written; fatal calls still end the process
  kFatal = 1,
  kError = 2,
  kWarn = 3,
  kInfo = 4,  // the default
  kVerbose = 5,
  kDebug = 6,
  kSource = 7,  // like DEBUG, and every line names its source position
};

// The level's name: "DISABLED", "FATAL", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG", "SOURCE";
// "LogLevel(n)" outside 0 to 7.
std::string ToString(LogLevel level);

// The current level, 0 to 6.
int Level();

// Clamps the level into 0 to 7 and makes it current; 7 is stored as 6 and turns on the source
// position of the current writer, any other level turns it off.
void SetLevel(int level);

// Makes the rotating log file at path (options all zero by default: no rotation, no backup
// limit, no capture) the output, keeping the current writer's flags. On failure returns the
// error and keeps the current output.
Error UseLogfile(const std::string& path, logfile::Options opts = {});

// Makes the local syslog daemon the output (priority 6, the tag), without date and time; the
// source-position flag stays. On failure ("Unix syslog delivery error" when no daemon can be
// reached) returns the error and keeps the current output.
Error UseSyslog(std::string_view tag);
namespace detail {
// UseSyslog with the socket paths to try, in order (a seam for tests).
Error UseSyslogAt(std::string_view tag, std::span<const std::string> paths);
}  // namespace detail

// The current line writer, for code that logs through a writer of its own.
std::shared_ptr<LineWriter> Writer();

namespace detail {

// Appends "[TAG] pid[N] " at INFO and above, else "[TAG] ".
void appendTag(Buffer& out, std::string_view tag);
// Writes the composed text through the current writer.
void writeLine(std::source_location where, const Buffer& text);

template <class... Args>
void logf(std::string_view tag, const FormatFor<Args...>& f, Args&&... args) {
  Buffer b;
  appendTag(b, tag);
  fmt::format_to(std::back_inserter(b), f.format, std::forward<Args>(args)...);
  writeLine(f.where, b);
}

template <class... Rest>
void logOperands(std::string_view tag, bool ln, const OperandAt& first, const Rest&... rest) {
  Buffer b;
  appendTag(b, tag);
  AppendOperands(b, ln, first.operand, rest...);
  writeLine(first.where, b);
}

}  // namespace detail

template <class... Args>
void Debugf(FormatFor<Args...> f, Args&&... args) {
  if (Level() >= kDebug) detail::logf("DEBUG", f, std::forward<Args>(args)...);
}
template <class... Rest>
void Debugln(OperandAt first, const Rest&... rest) {
  if (Level() >= kDebug) detail::logOperands("DEBUG", true, first, rest...);
}

template <class... Rest>
void Print(OperandAt first, const Rest&... rest) {
  if (Level() >= kInfo) detail::logOperands("INFO", false, first, rest...);
}
template <class... Args>
void Printf(FormatFor<Args...> f, Args&&... args) {
  if (Level() >= kInfo) detail::logf("INFO", f, std::forward<Args>(args)...);
}
template <class... Rest>
void Println(OperandAt first, const Rest&... rest) {
  if (Level() >= kInfo) detail::logOperands("INFO", true, first, rest...);
}

template <class... Rest>
void Warn(OperandAt first, const Rest&... rest) {
  if (Level() >= kWarn) detail::logOperands("WARN", false, first, rest...);
}
template <class... Args>
void Warnf(FormatFor<Args...> f, Args&&... args) {
  if (Level() >= kWarn) detail::logf("WARN", f, std::forward<Args>(args)...);
}
template <class... Rest>
void Warnln(OperandAt first, const Rest&... rest) {
  if (Level() >= kWarn) detail::logOperands("WARN", true, first, rest...);
}

template <class... Rest>
[[noreturn]] void Fatal(OperandAt first, const Rest&... rest) {
  if (Level() >= kFatal) detail::logOperands("FATAL", false, first, rest...);
  ExitProcess(1);
}
template <class... Args>
[[noreturn]] void Fatalf(FormatFor<Args...> f, Args&&... args) {
  if (Level() >= kFatal) detail::logf("FATAL", f, std::forward<Args>(args)...);
  ExitProcess(1);
}
template <class... Rest>
[[noreturn]] void Fatalln(OperandAt first, const Rest&... rest) {
  if (Level() >= kFatal) detail::logOperands("FATAL", true, first, rest...);
  ExitProcess(1);
}

// An empty value that forwards to the functions above, for code that takes a logger.
struct Logger {
  template <class... Args>
  void Warnf(FormatFor<Args...> f, Args&&... args) const {
    log::Warnf<Args...>(f, std::forward<Args>(args)...);
  }
  template <class... Args>
  void Printf(FormatFor<Args...> f, Args&&... args) const {
    log::Printf<Args...>(f, std::forward<Args>(args)...);
  }
  template <class... Rest>
  [[noreturn]] void Fatalln(OperandAt first, const Rest&... rest) const {
    log::Fatalln(first, rest...);
  }
};

}  // namespace zt::log
