#include "testing/logcapture/log_capture.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "log/log.h"

namespace zt::testing {

LogCapture::LogCapture(int level) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "log_capture.XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  path_ = (dir_ / "test.log").string();
  if (Error err = log::UseLogfile(path_)) throw std::runtime_error(err.message());
  log::SetLevel(level);
}

LogCapture::~LogCapture() {
  log::SetLevel(log::kInfo);
  std::filesystem::remove_all(dir_);
}

std::vector<std::string> LogCapture::Lines() {
  std::ifstream in(path_);
  in.seekg(static_cast<std::streamoff>(read_));
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    read_ += line.size() + 1;
    // "yyyy/mm/dd hh:mm:ss " comes first
    out.push_back(line.size() >= 20 ? line.substr(20) : line);
  }
  return out;
}

}  // namespace zt::testing
