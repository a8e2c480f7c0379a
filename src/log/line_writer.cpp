/*
 * Builds each log line in a local buffer, with the prefix fields chosen by the flags, and takes
 * the lock only for the single write to the sink.
 */
#include "log/line_writer.h"

#include <cstdlib>
#include <ctime>
#include <iterator>

namespace zt::log {

LineWriter::LineWriter(std::unique_ptr<Sink> sink, unsigned flags)
    : sink_(std::move(sink)), flags_(flags) {}

void LineWriter::Output(std::source_location where, std::string_view text) {
  // Read once, so one line keeps the same set of fields throughout.
  const unsigned flags = Flags();
  Buffer line;
  auto out = std::back_inserter(line);
  if (flags & (kDate | kTime)) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    if (flags & kDate) {
      fmt::format_to(out, "{:04d}/{:02d}/{:02d} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    }
    if (flags & kTime)
      fmt::format_to(out, "{:02d}:{:02d}:{:02d} ", tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  if (flags & kShortFile) {
    std::string_view file = where.file_name();
    if (auto slash = file.rfind('/'); slash != std::string_view::npos)
      file.remove_prefix(slash + 1);
    fmt::format_to(out, "{}:{}: ", file, where.line());
  }
  line.append(text.data(), text.data() + text.size());
  // Text that already ends in a line feed gets no second one; empty text still produces a line.
  if (text.empty() || text.back() != '\n') line.push_back('\n');

  std::lock_guard lock(mu_);
  (void)sink_->Write({line.data(), line.size()});  // a line that cannot be written is lost
}

// _Exit skips static destructors and atexit handlers.
void ExitProcess(int status) { std::_Exit(status); }

}  // namespace zt::log
