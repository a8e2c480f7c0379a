// Sends the process's log lines to a file of the test's own at a chosen level, and reads them back.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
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
