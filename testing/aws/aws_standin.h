// AwsStandIn: the local AWS stand-in (aws_standin.py beside this file, run by Debian's Python 3
// with botocore) as a child process of a test program, on 127.0.0.1 with an ephemeral port. The
// constructor starts it and waits until it listens; the destructor ends its input, which stops
// it, and reaps it (killing it if it lingers). The child runs in a process group of its own, so
// signals sent to the owner's group (a Ctrl-C) do not reach it. Commands and their replies are
// the JSON lines the script documents; one process can serve many tests, with a Reset between
// them.
// Not thread-safe: one owner.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace zt::aws {

class AwsStandIn {
 public:
  AwsStandIn();  // a runtime failure when it cannot start
  ~AwsStandIn();
  AwsStandIn(const AwsStandIn&) = delete;
  AwsStandIn& operator=(const AwsStandIn&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string Url() const;

  // Sends one command and returns its reply; a runtime failure when the reply says it failed.
  nlohmann::json Command(const nlohmann::json& cmd);
  // The requests received so far, oldest first; with clear, the log is emptied.
  nlohmann::json Requests(bool clear = false);
  // Back to the state at start: the built-in data, no keys, faults or logged requests.
  void Reset();

 private:
  // Ends the script's input and reaps it, killing it after 3 s.
  void Stop();

  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;   // the script's standard input
  std::FILE* out_ = nullptr;  // the script's standard output
  int port_ = 0;
};

}  // namespace zt::aws
