// ToConn: a connection with read and write time limits, closed when one passes.
//
// Before each Read (Write) the wrapped connection's read (write) deadline is moved to now plus
// the limit, at most once per second of the process uptime counter; when the wrapped connection
// refuses the deadline, that Read (Write) fails with its error. A read or write that times
// out closes the connection once, logging at info level "<head> read timeout, closing; <n> open"
// (or "<head> read timeout" when it was already closed). SetDeadline and its kin do nothing, so
// users cannot override the limits. Close logs "<head> close; <n> open" at debug level the first
// time; destroying an unclosed ToConn closes it.
//
// Every ToConn counts in the process-wide number of open wrapped connections.
// When the HTTP transport takes the descriptor over, curl does its own I/O on it: only Close goes
// through the wrapper then.
// Thread-safety: one reader and one writer at a time; Close from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/conn.h"

namespace zt::xnet {

class ToConn final : public net::Conn {
 public:
  // Takes the connection; head describes it in log lines.
  ToConn(std::unique_ptr<net::Conn> conn, std::string head, std::chrono::nanoseconds rwTimeout);
  ~ToConn() override;

  net::IoResult Read(char* buf, std::size_t len) override;
  net::IoResult Write(const char* buf, std::size_t len) override;
  Error Close() override;
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetDeadline(net::Deadline) override { return {}; }
  Error SetReadDeadline(net::Deadline) override { return {}; }
  Error SetWriteDeadline(net::Deadline) override { return {}; }
  int Fd() const override { return conn_->Fd(); }

 private:
  void onError(const char* op, const net::IoResult& r);

  std::unique_ptr<net::Conn> conn_;
  const std::string head_;
  const std::chrono::nanoseconds rwTimeout_;
  // Uptime seconds when the deadlines were last moved; each touched only by its reader/writer.
  std::uint32_t uptimeOnRdDeadline_ = UINT32_MAX, uptimeOnWrDeadline_ = UINT32_MAX;
  std::atomic<std::uint32_t> closed_{0};
};

// Connections wrapped since start, and wrapped connections open now.
std::uint32_t WrappedConnections();
std::uint32_t OpenConnections();

// Counts a new wrapped connection; returns its number and the new open count.
std::pair<std::uint32_t, std::uint32_t> countNewConnection();

}  // namespace zt::xnet
