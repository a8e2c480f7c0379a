#include "platform/net/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

namespace zt::net {

namespace {

Error addrError(std::string_view hostport, std::string_view why) {
  return Error("address " + std::string(hostport) + ": " + std::string(why));
}

// The mask of byte i of a 16-byte address for a prefix of `prefix` bits.
std::uint8_t maskByte(int prefix, int i) {
  int keep = std::clamp(prefix - i * 8, 0, 8);
  return static_cast<std::uint8_t>(0xff00 >> keep);
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view hostport) {
  const char* kMissingPort = "missing port in address";
  const char* kTooManyColons = "too many colons in address";
  auto colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return {{}, addrError(hostport, kMissingPort)};
  std::string_view host;
  std::size_t hostStart = 0, hostEnd = 0;
  if (!hostport.empty() && hostport[0] == '[') {
    auto end = hostport.find(']');
    if (end == std::string_view::npos) return {{}, addrError(hostport, "missing ']' in address")};
    if (end + 1 == hostport.size()) return {{}, addrError(hostport, kMissingPort)};
    if (end + 1 != colon) {
      // Either ']' is not followed by a colon or it is followed by a second one.
      if (hostport[end + 1] == ':') return {{}, addrError(hostport, kTooManyColons)};
      return {{}, addrError(hostport, kMissingPort)};
    }
    host = hostport.substr(1, end - 1);
    hostStart = 1;
    hostEnd = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return {{}, addrError(hostport, kTooManyColons)};
  }
  if (hostport.find('[', hostStart) != std::string_view::npos) {
    return {{}, addrError(hostport, "unexpected '[' in address")};
  }
  if (hostport.find(']', hostEnd) != std::string_view::npos) {
    return {{}, addrError(hostport, "unexpected ']' in address")};
  }
  return {{std::string(host), std::string(hostport.substr(colon + 1))}, {}};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) {
    return "[" + std::string(host) + "]:" + std::string(port);
  }
  return std::string(host) + ":" + std::string(port);
}

std::optional<Ip> Ip::Parse(std::string_view text) {
  std::string s(text);
  Ip ip;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    ip.b_[10] = ip.b_[11] = 0xff;
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v4.s_addr);
    for (int i = 0; i < 4; i++) ip.b_[12 + i] = p[i];
    return ip;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    for (int i = 0; i < 16; i++) ip.b_[i] = v6.s6_addr[i];
    return ip;
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> Ip::To4() const {
  for (int i = 0; i < 10; i++) {
    if (b_[i] != 0) return std::nullopt;
  }
  if (b_[10] != 0xff || b_[11] != 0xff) return std::nullopt;
  return std::array<std::uint8_t, 4>{b_[12], b_[13], b_[14], b_[15]};
}

bool Ip::IsLoopback() const {
  if (auto v4 = To4()) return (*v4)[0] == 127;
  for (int i = 0; i < 15; i++) {
    if (b_[i] != 0) return false;
  }
  return b_[15] == 1;
}

std::string Ip::String() const {
  char buf[INET6_ADDRSTRLEN];
  if (auto v4 = To4()) {
    inet_ntop(AF_INET, v4->data(), buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, b_.data(), buf, sizeof buf);
  }
  return buf;
}

Result<IpNet> IpNet::Parse(std::string_view cidr) {
  Error bad("invalid CIDR address: " + std::string(cidr));
  auto slash = cidr.find('/');
  if (slash == std::string_view::npos) return {{}, bad};
  auto ip = Ip::Parse(cidr.substr(0, slash));
  std::string_view bits = cidr.substr(slash + 1);
  int n = -1;
  auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
  if (!ip || bits.empty() || ec != std::errc() || end != bits.data() + bits.size() ||
      bits[0] == '+' || (bits.size() > 1 && bits[0] == '0')) {
    return {{}, bad};
  }
  bool v4 = cidr.substr(0, slash).find(':') == std::string_view::npos;
  if (n < 0 || n > (v4 ? 32 : 128)) return {{}, bad};
  IpNet net;
  net.v4_ = v4;
  net.prefix_ = v4 ? n + 96 : n;
  auto bytes = ip->Bytes();
  for (int i = 0; i < 16; i++) bytes[i] &= maskByte(net.prefix_, i);
  net.base_ = Ip(bytes);
  return {net, {}};
}

bool IpNet::Contains(const Ip& ip) const {
  if (v4_ != ip.To4().has_value()) return false;
  const auto& a = ip.Bytes();
  const auto& b = base_.Bytes();
  for (int i = 0; i < 16; i++) {
    if ((a[i] & maskByte(prefix_, i)) != b[i]) return false;
  }
  return true;
}

}  // namespace zt::net
