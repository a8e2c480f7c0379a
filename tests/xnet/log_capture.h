// Sends the process's log lines to a file of the test's own at a chosen level, and reads them back.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "testing/peers/process.h"

namespace zt::xnet {

class LogCapture {
 public:
  explicit LogCapture(int level) {
    log::SetLevel(level);
    EXPECT_FALSE(log::UseLogfile(dir_.File("agent.log")));
  }
  ~LogCapture() { log::SetLevel(log::kInfo); }

  // The lines once there are at least n of them (or after a second): lines written by other
  // tasks may still be on their way.
  std::vector<std::string> LinesAtLeast(std::size_t n) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::vector<std::string> lines = Lines();
    while (lines.size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lines = Lines();
    }
    return lines;
  }

  // The lines written so far, each without its date and time.
  std::vector<std::string> Lines() const {
    std::ifstream in(dir_.File("agent.log"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      out.push_back(line.size() > 20 ? line.substr(20) : line);
    }
    return out;
  }

 private:
  peers::TempDir dir_;
};

}  // namespace zt::xnet
