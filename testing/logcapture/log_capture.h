// For tests that check what a component logs: sends the process's log to a file of its own in a
// fresh temporary directory, at the given level, and reads back the lines written since the last
// read, without their date and time. The directory is removed by the destructor; the logger is
// left pointing at the removed file, so later lines are lost. Not thread-safe.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zt::testing {

class LogCapture {
 public:
  explicit LogCapture(int level = 4);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines since the last call, e.g. "[INFO] pid[42] checkin OK".
  std::vector<std::string> Lines();

 private:
  std::filesystem::path dir_;
  std::string path_;
  std::size_t read_ = 0;
};

}  // namespace zt::testing
