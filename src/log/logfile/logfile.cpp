/*
 * Appends bytes to a log file, checking before each write that the path still names the open file
 * and that the bytes fit. checkFile drops the descriptor when the file has moved or is full, and
 * its second half opens the path whenever no descriptor is held, which also serves the first open.
 * In between, rotate renames a full file, deriving the name from lastBackup_.
 */
#include "log/logfile/logfile.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <glob.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <utility>

namespace zt::log::logfile {
namespace {

// The path with the glob wildcards escaped, so that it only matches itself.
std::string globEscape(std::string_view path) {
  std::string out;
  for (char c : path) {
    // For "a[1].log" this gives "a\[1].log"; a lone "]" is literal to glob and needs no escape.
    if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// now in UTC as yyyymmdd.HHMM.
std::string timeStamp(std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04d}{:02d}{:02d}.{:02d}{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace

Result<std::unique_ptr<logFileWriter>> logFileWriter::New(std::string fileName, Options opts,
                                                          Clock now) {
  std::unique_ptr<logFileWriter> w(new logFileWriter(std::move(fileName), opts, std::move(now)));
  // With no descriptor yet, this only opens: a file already over the limit is rotated by the first
  // Write instead.
  if (Error err = w->checkFile(0)) return {nullptr, err};
  return {std::move(w), Error()};
}

logFileWriter::logFileWriter(std::string fileName, Options opts, Clock now)
    : fileName_(std::move(fileName)), opts_(opts), now_(std::move(now)) {}

logFileWriter::~logFileWriter() = default;

Result<std::size_t> logFileWriter::Write(std::string_view bytes) {
  if (Error err = checkFile(bytes.size())) return {0, err};
  auto [done, err] = os::WriteAll(file_.get(), bytes);
  if (err) return {done, PathError("write", fileName_, err.errnum())};
  return {done, Error()};
}

Error logFileWriter::Close() {
  if (!file_.valid()) return Error("invalid argument");
  return file_.Close(fileName_);
}

Error logFileWriter::checkFile(std::size_t n) {
  if (file_.valid()) {
    struct stat now;
    if (::stat(fileName_.c_str(), &now) != 0 || now.st_dev != stat_.st_dev ||
        now.st_ino != stat_.st_ino) {
      // The path no longer names the open file: it was moved or removed.
      file_.reset();
    } else if (opts_.MaxSize > 0 && static_cast<std::uint64_t>(now.st_size) + n >
                                        static_cast<std::uint64_t>(opts_.MaxSize)) {
      // With a limit of 100, 90 bytes plus 10 stay and 90 plus 11 rotate. Closing first makes the
      // code below open a new file once the old name is free.
      file_.reset();
      rotate(now_());
    }
  }
  if (file_.valid()) return Error();

  auto [file, err] = os::FileDescriptor::Open(fileName_, O_WRONLY | O_APPEND | O_CREAT, 0640);
  if (err) return err;
  struct stat st;
  // Asks the descriptor, not the path, which could name another file by now; the members change
  // only when both calls have succeeded.
  if (::fstat(file.get(), &st) != 0) return PathError("stat", fileName_, errno);
  stat_ = st;
  file_ = std::move(file);
  // Failures are ignored: the log file still works without the capture.
  if (opts_.CaptureStderr) ::dup2(file_.get(), STDERR_FILENO);
  // Repeated at each open, since the duplicated descriptors would otherwise go on writing to the
  // renamed file.
  if (opts_.CaptureStdout) ::dup2(file_.get(), STDOUT_FILENO);
  return Error();
}

void logFileWriter::rotate(std::chrono::system_clock::time_point now) {
  backupInfoSlice existing;
  if (opts_.MaxBackups >= 1) {
    existing = backups();
    // One place is left for the backup about to be made: with MaxBackups 3 and five found, the two
    // newest stay and three are deleted.
    const auto keep = static_cast<std::size_t>(opts_.MaxBackups - 1);
    if (existing.size() > keep) {
      for (std::size_t i = keep; i < existing.size(); ++i) {
        ::unlink(backupName(existing[i]).c_str());  // a failure is ignored
      }
      existing.resize(keep);
    }
  }

  std::string ts = timeStamp(now);
  // Starting from the newest backup on disk lets a restart within the same minute continue its
  // counter; rename would otherwise replace that backup.
  if (!lastBackup_) {
    if (opts_.MaxBackups <= 0) existing = backups();
    lastBackup_ = existing.empty() ? backupInfo{} : existing.front();
  }
  if (lastBackup_->ts == ts) {
    ++lastBackup_->index;
  } else {
    lastBackup_->ts = std::move(ts);
    lastBackup_->index = 0;
  }
  // On failure the next check reopens the old name, still over the limit, and tries again.
  ::rename(fileName_.c_str(), backupName(*lastBackup_).c_str());
}

logFileWriter::backupInfoSlice logFileWriter::backups() const {
  static const RE2 kSuffix(R"(\d{8}\.\d{4}(?:\.\d+)?)");
  backupInfoSlice list;
  const std::string pattern = globEscape(fileName_) + ".????????.????*";
  glob_t matches{};
  if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
      std::string_view rest(matches.gl_pathv[i]);
      // glob returns unescaped paths, so the prefix to drop is the plain file name and a dot.
      rest.remove_prefix(fileName_.size() + 1);
      if (!RE2::FullMatch(rest, kSuffix)) continue;
      backupInfo b;
      b.ts = std::string(rest.substr(0, 13));  // eight digits, ".", four digits
      if (rest.size() > 13) {
        std::string_view index = rest.substr(14);
        auto [end, ec] = std::from_chars(index.data(), index.data() + index.size(), b.index);
        if (ec != std::errc() || end != index.data() + index.size()) continue;  // too large
      }
      list.push_back(std::move(b));
    }
  }
  ::globfree(&matches);
  std::sort(list.begin(), list.end(), [](const backupInfo& a, const backupInfo& b) {
    // Fixed-width digits sort by time as text; the counter is compared as a number, so 10 counts
    // as newer than 9.
    return a.ts != b.ts ? a.ts > b.ts : a.index > b.index;
  });
  return list;
}

std::string logFileWriter::backupName(const backupInfo& b) const {
  if (b.index == 0) return fileName_ + "." + b.ts;
  return fmt::format("{}.{}.{}", fileName_, b.ts, b.index);
}

}  // namespace zt::log::logfile
