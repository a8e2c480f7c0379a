// For tests that check what a component logs: sends the process's log to a file of its own in a
// fresh temporary directory, at the given level, and reads back the lines written since the last
// read, without their date and time. The destructor sets the level back to INFO and removes the
// directory; the logger is left pointing at the removed file, so later lines are lost.
// Not thread-safe: one owner.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "log/log.h"
#include "testing/peers/process.h"

namespace zt::testing {

class LogCapture {
 public:
  explicit LogCapture(int level = log::kInfo);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whole lines since the last read, e.g. "[INFO] pid[42] checkin OK".
  std::vector<std::string> Lines();
  // Lines since the last read once there are at least n of them, or all there are after
  // `limit`: lines written by other tasks may still be on their way.
  std::vector<std::string> LinesAtLeast(std::size_t n,
                                        std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  peers::TempDir dir_;
  std::string path_ = dir_.File("test.log");
  std::size_t read_ = 0;  // bytes of the file taken by Lines
};

}  // namespace zt::testing
