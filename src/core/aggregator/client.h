// Transports to the local aggregator agent: a UDP client, a Unix stream client that connects on
// first use and again after a failure, and an in-memory capture client for tests.
//
// The senders write whole encoded buffers; IsPacketOriented tells whether each Write arrives as
// one message (a datagram) or joins a byte stream.
//
// A client belongs to the one task that made it. The Unix client serialises Write, Reset and
// Close under a lock of its own; the UDP client keeps no state that changes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/error/error.h"

namespace zt::aggregator {

class Client {
 public:
  virtual ~Client() = default;
  // Where the client sends, for log lines.
  virtual std::string Addr() = 0;
  virtual Error Close() = 0;
  virtual bool IsPacketOriented() = 0;
  // Drops a broken connection so that the next Write starts afresh.
  virtual void Reset() = 0;
  // Sends the bytes; the value is the count written, also beside an error.
  virtual Result<std::size_t> Write(std::span<const std::uint8_t> b) = 0;
};

// The address that selects the capture client, whatever the network word.
inline constexpr char kCaptureAddress[] = "STA_test_dummy";

// "socket type not supported by OS": the system lacks the socket type asked for. An address that
// fails with it is given up at once.
Error ErrSocketTypeNotSupported();
bool IsSocketTypeNotSupported(const Error& err);

// By network word: "udp", "udp4", "udp6" a UDP client; "unix" a Unix client; "auto" a Unix client
// for an address beginning with "/", else UDP. Any other word is a runtime failure ("unsupported
// network type: x"). The address kCaptureAddress empties the capture buffer and gives the capture
// client.
Result<std::unique_ptr<Client>> NewClient(const std::string& network, const std::string& address);

// An unconnected UDP socket on an ephemeral port, sending to address ("host:port"; a host name is
// looked up once, here). Addr is "ip:port" ("[ip]:port" for IPv6).
Result<std::unique_ptr<Client>> UDPClient(const std::string& network, const std::string& address);

// A Unix stream client for the socket path; nothing is opened until the first Write, so this
// does not fail. Write errors: "UnixClient.Write: cannot connect", "UnixClient.Write: closed",
// "UnixClient.Write: Write returned with nr=N for write len=M", or the system's reason; a failed
// write drops the connection. Addr is the path, "<nil>" after Close.
std::unique_ptr<Client> UnixClient(const std::string& path);

// What the capture client received: each write, followed by a line feed when it did not end in one.
// Past kCaptureLimit bytes the oldest lines are dropped, down to half of it.
inline constexpr std::size_t kCaptureLimit = 1 << 20;
std::string CapturedBytes();

}  // namespace zt::aggregator
