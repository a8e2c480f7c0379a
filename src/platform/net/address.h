// Network addresses: "host:port" texts and IP addresses, with the classic parsing rules and error
// texts ("address x: missing port in address"). Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::net {

struct HostPort {
  std::string host;  // without brackets
  std::string port;  // as written; may be empty ("host:")
};

// Splits "host:port", "[v6host]:port" or "[v6host%zone]:port". The port is not checked.
Result<HostPort> SplitHostPort(std::string_view hostport);

// Joins host and port; a host containing ':' is put in brackets.
std::string JoinHostPort(std::string_view host, std::string_view port);

// An IPv4 or IPv6 address, always held in its 16-byte form (IPv4 as ::ffff:a.b.c.d).
class Ip {
 public:
  // Reads dotted IPv4 or textual IPv6 (no zone); none for anything else.
  static std::optional<Ip> Parse(std::string_view text);

  Ip() = default;  // ::
  explicit Ip(const std::array<std::uint8_t, 16>& bytes) : b_(bytes) {}

  // The 4 bytes when this is an IPv4 address or an IPv4 address mapped into IPv6.
  std::optional<std::array<std::uint8_t, 4>> To4() const;
  const std::array<std::uint8_t, 16>& Bytes() const { return b_; }
  bool IsLoopback() const;
  // Dotted form for IPv4 (also when mapped), RFC 5952 form otherwise.
  std::string String() const;

  friend bool operator==(const Ip&, const Ip&) = default;

 private:
  std::array<std::uint8_t, 16> b_{};
};

// An IP network: an address and a prefix length, such as 10.0.0.0/8.
class IpNet {
 public:
  // Reads CIDR notation; errors read "invalid CIDR address: <text>".
  static Result<IpNet> Parse(std::string_view cidr);

  bool Contains(const Ip& ip) const;

 private:
  Ip base_;          // masked
  int prefix_ = 0;   // in bits of the 16-byte form
  bool v4_ = false;  // an IPv4 network holds only IPv4 addresses, an IPv6 one only IPv6 ones
};

}  // namespace zt::net
