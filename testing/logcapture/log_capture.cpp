#include "testing/logcapture/log_capture.h"

#include <fstream>
#include <thread>

#include "platform/error/error.h"

namespace zt::testing {

LogCapture::LogCapture(int level) {
  if (Error err = log::UseLogfile(path_)) Panic(err.message());
  log::SetLevel(level);
}

LogCapture::~LogCapture() { log::SetLevel(log::kInfo); }

std::vector<std::string> LogCapture::Lines() {
  std::ifstream in(path_);
  in.seekg(static_cast<std::streamoff>(read_));
  std::vector<std::string> out;
  // A line without its newline yet is still being written: it is left for the next read.
  for (std::string line; std::getline(in, line) && !in.eof();) {
    read_ += line.size() + 1;
    // "yyyy/mm/dd hh:mm:ss " comes first
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return out;
}

std::vector<std::string> LogCapture::LinesAtLeast(std::size_t n, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> lines = Lines();
  while (lines.size() < n && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::vector<std::string> more = Lines();
    lines.insert(lines.end(), more.begin(), more.end());
  }
  return lines;
}

}  // namespace zt::testing
