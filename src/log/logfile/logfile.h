// Rotating log file: a byte sink that appends to one file, renames it to a time-stamped backup
// ("<path>.yyyymmdd.HHMM", then ".1", ".2", ... within the same UTC minute) when the next write
// would make it larger than a limit, keeps a bounded number of backups, notices when another tool
// moved or removed the file (the path is checked on every write) and reopens it, and can make
// standard error and standard output refer to the live file.
//
// Not thread-safe: its one caller, the line writer, serialises whole writes.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/os/os.h"

namespace zt::log::logfile {

struct Options {
  std::int64_t MaxSize = 0;    // size limit of the live file in bytes; 0 or less: never rotate
  int MaxBackups = 0;          // number of backups to keep; 0 or less: keep all
  bool CaptureStderr = false;  // make descriptor 2 refer to the live file at every open
  bool CaptureStdout = false;  // make descriptor 1 refer to the live file at every open
};

// The wall clock that names the backups; a parameter so that tests can fix the minute.
using Clock = std::function<std::chrono::system_clock::time_point()>;

class logFileWriter {
 public:
  // Makes a writer for fileName and opens (creating with mode 0640 if needed) the file. Returns
  // the error of the open and no writer on failure.
  static Result<std::unique_ptr<logFileWriter>> New(std::string fileName, Options opts,
                                                    Clock now = std::chrono::system_clock::now);

  logFileWriter(const logFileWriter&) = delete;
  logFileWriter& operator=(const logFileWriter&) = delete;
  ~logFileWriter();  // closes the live file, if open

  // Checks the file (reopening or rotating it as needed) and appends all the bytes with the
  // bytes written. A failed check writes nothing and returns 0 with its error.
  Result<std::size_t> Write(std::string_view bytes);

  // Forgets and closes the live file; "invalid argument" when no file is open.
  Error Close();

 private:
  // A backup's time stamp ("yyyymmdd.HHMM") and counter suffix (0 for none).
  struct backupInfo {
    std::string ts;
    std::int64_t index = 0;
  };
  // Backups ordered newest first.
  using backupInfoSlice = std::vector<backupInfo>;

  logFileWriter(std::string fileName, Options opts, Clock now);

  // Makes sure the path names an open file fit to take n more bytes.
  Error checkFile(std::size_t n);
  // Renames the live file (already closed) to the next backup name, deleting old backups first.
  void rotate(std::chrono::system_clock::time_point now);
  // The backups found on disk, newest first.
  backupInfoSlice backups() const;
  // The path of a backup.
  std::string backupName(const backupInfo& b) const;

  std::string fileName_;
  os::FileDescriptor file_;  // the live file while open
  struct stat stat_ = {};    // status of the live file when it was opened
  Options opts_;
  Clock now_;
  std::optional<backupInfo> lastBackup_;  // the newest backup, filled at the first rotation
};

}  // namespace zt::log::logfile
