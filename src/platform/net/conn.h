// Connections and dialers: the stream interface that dialers return and the HTTP layer takes over.
//
// A Conn is a bidirectional byte stream. Read returns at least one byte or an error (EOFError at
// the end of the stream); Write writes everything or fails. Deadlines are absolute points on the
// steady clock; an operation that passes one fails with timeout set ("... i/o timeout").
// Thread-safety: one reader and one writer may work at the same time; Close may be called from
// any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/runtime/context.h"

namespace zt::net {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;  // none: no limit

// The outcome of one read or write.
struct IoResult {
  std::size_t n = 0;  // bytes transferred
  Error err;
  bool timeout = false;  // err reports a passed deadline
};

class Conn {
 public:
  virtual ~Conn() = default;

  virtual IoResult Read(char* buf, std::size_t len) = 0;
  virtual IoResult Write(const char* buf, std::size_t len) = 0;
  // Closes the stream; a second call fails.
  virtual Error Close() = 0;
  virtual std::string LocalAddr() const = 0;
  virtual std::string RemoteAddr() const = 0;
  virtual Error SetDeadline(Deadline d) = 0;  // both directions
  virtual Error SetReadDeadline(Deadline d) = 0;
  virtual Error SetWriteDeadline(Deadline d) = 0;
  // The socket descriptor, for handing the stream to a library that does its own I/O on it
  // (the connection keeps owning it); -1 once closed.
  virtual int Fd() const = 0;
};

// The error of a read at the end of the stream: the text "EOF", of kind ErrorKind::kEOF.
Error EOFError();
// True when err reports the end of the stream (it was made by EOFError). Any other error,
// "unexpected EOF" included, is a failure.
bool IsEOF(const Error& err);

// Reads exactly len bytes: EOFError when the stream ends before the first, "unexpected EOF" when
// it ends after some.
IoResult ReadFull(Conn& c, char* buf, std::size_t len);

// Makes connections: network is "tcp", "tcp4" or "tcp6"; address is "host:port" ("[v6]:port").
// Implementations are read-only after construction and may be used by many threads at once.
class Dialer {
 public:
  virtual ~Dialer() = default;
  // Dials under ctx (none: never cancelled). Cancelling ctx ends the dial at once, whatever step
  // it is in, with the context's reason as the error.
  virtual Result<std::unique_ptr<Conn>> DialContext(const runtime::Context* ctx,
                                                    std::string_view network,
                                                    std::string_view address) = 0;
  Result<std::unique_ptr<Conn>> Dial(std::string_view network, std::string_view address) {
    return DialContext(nullptr, network, address);
  }
};

}  // namespace zt::net
