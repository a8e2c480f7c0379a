/*
 * Keeps the process-wide level and the current line writer in one lazily made State, which the
 * leveled functions reach through Level() and writeLine. Choosing an output first opens the new
 * sink and only then swaps in a fresh writer, so a failed choice changes nothing. The level is
 * read without the lock; the writer pointer and its flags change under it.
 */
#include "log/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "log/syslog_writer.h"
#include "platform/os/os.h"
#include "platform/runtime/lock.h"

namespace zt::log {
namespace {

class StderrSink : public Sink {
 public:
  Error Write(std::string_view bytes) override {
    if (os::WriteAll(STDERR_FILENO, bytes).err) return Error("write /dev/stderr failed");
    return Error();
  }
};

class LogfileSink : public Sink {
 public:
  explicit LogfileSink(std::unique_ptr<logfile::logFileWriter> file) : file_(std::move(file)) {}
  Error Write(std::string_view bytes) override { return file_->Write(bytes).err; }

 private:
  std::unique_ptr<logfile::logFileWriter> file_;
};

// The process-wide logger. Never destroyed: tasks may log while the process exits.
struct State {
  std::atomic<int> level{kInfo};
  runtime::PlainMutex mu;  // held while the level, the writer or its flags change
  std::shared_ptr<LineWriter> writer ZT_GUARDED_BY(mu) = std::make_shared<LineWriter>(
      std::make_unique<StderrSink>(), LineWriter::kDate | LineWriter::kTime);
};

State& state() {
  static State* s = new State;
  return *s;
}

// Makes a writer on the sink with the current writer's flags, adjusted, the current one.
void replaceWriter(std::unique_ptr<Sink> sink, unsigned clearFlags) {
  State& s = state();
  runtime::MutexLock lock(s.mu);
  // The old flags are read under the same lock that SetLevel takes, so a source-position change
  // cannot be lost between reading and swapping. A task still writing through the old writer holds
  // a share of it, so that writer and its sink live until the line is done.
  s.writer = std::make_shared<LineWriter>(std::move(sink), s.writer->Flags() & ~clearFlags);
}

}  // namespace

std::string ToString(LogLevel level) {
  static constexpr const char* kNames[] = {"DISABLED", "FATAL",   "ERROR", "WARN",
                                           "INFO",     "VERBOSE", "DEBUG", "SOURCE"};
  if (level < kDisabled || level > kSource) return fmt::format("LogLevel({})", int(level));
  return kNames[level];
}

int Level() { return state().level.load(std::memory_order_relaxed); }

void SetLevel(int level) {
  level = std::clamp(level, int(kDisabled), int(kSource));
  State& s = state();
  runtime::MutexLock lock(s.mu);
  unsigned flags = s.writer->Flags();
  // A request for 9 is clamped to 7, sets the flag here and is stored as 6, so Level() stays
  // within 0 to 6.
  if (level == kSource) {
    s.writer->SetFlags(flags | LineWriter::kShortFile);
    level = kDebug;
  } else {
    s.writer->SetFlags(flags & ~LineWriter::kShortFile);
  }
  s.level.store(level, std::memory_order_relaxed);
}

Error UseLogfile(const std::string& path, logfile::Options opts) {
  auto [file, err] = logfile::logFileWriter::New(path, opts);
  if (err) return err;
  replaceWriter(std::make_unique<LogfileSink>(std::move(file)), 0);
  return Error();
}

Error UseSyslog(std::string_view tag) {
  return detail::UseSyslogAt(tag, SyslogWriter::DefaultPaths());
}

Error detail::UseSyslogAt(std::string_view tag, std::span<const std::string> paths) {
  constexpr int kPriority = 6;  // facility 0 (kernel), severity 6 (informational)
  auto [conn, err] = SyslogWriter::Dial(kPriority, std::string(tag), {paths.begin(), paths.end()});
  if (err) return err;
  // The syslog message carries its own time stamp, so the line's date and time would only repeat
  // it.
  replaceWriter(std::move(conn), LineWriter::kDate | LineWriter::kTime);
  return Error();
}

std::shared_ptr<LineWriter> Writer() {
  State& s = state();
  runtime::MutexLock lock(s.mu);
  return s.writer;
}

void detail::appendTag(Buffer& out, std::string_view tag) {
  if (Level() < kInfo) {
    fmt::format_to(std::back_inserter(out), "[{}] ", tag);
  } else {
    fmt::format_to(std::back_inserter(out), "[{}] pid[{}] ", tag, ::getpid());
  }
}

void detail::writeLine(std::source_location where, const Buffer& text) {
  // The returned pointer lives until Output returns, while the state lock is already released, so
  // a slow sink does not hold up SetLevel.
  Writer()->Output(where, {text.data(), text.size()});
}

}  // namespace zt::log
