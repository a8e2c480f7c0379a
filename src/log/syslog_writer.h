// A client of the local syslog daemon. Each write sends one message
// "<priority>Mmm dd hh:mm:ss tag[pid]: line" (a newline added when missing) over a Unix datagram
// or stream socket; a failed send reconnects once and tries again.
//
// Not thread-safe: its one caller, the line writer, serialises whole writes.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/line_writer.h"
#include "platform/error/error.h"
#include "platform/os/os.h"

namespace zt::log {

class SyslogWriter : public Sink {
 public:
  // "/dev/log", "/var/run/syslog", "/var/run/log": where local daemons listen.
  static const std::vector<std::string>& DefaultPaths();

  // Connects to the first path that accepts a datagram, else a stream connection. The error is
  // "Unix syslog delivery error" when none does.
  static Result<std::unique_ptr<SyslogWriter>> Dial(int priority, std::string tag,
                                                    std::vector<std::string> paths);

  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;
  ~SyslogWriter() override;

  Error Write(std::string_view line) override;

 private:
  SyslogWriter(int priority, std::string tag, std::vector<std::string> paths);

  // Replaces the connection with a new one.
  Error connect();
  // Sends the whole message on the current connection.
  Error send(std::string_view message);

  const int priority_;
  const std::string tag_;
  const std::vector<std::string> paths_;
  os::FileDescriptor conn_;
};

}  // namespace zt::log
