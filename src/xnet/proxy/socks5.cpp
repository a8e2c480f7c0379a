/*
 * Opens a connection to the proxy through the forward dialer, runs the SOCKS5 exchange on it and
 * hands the same connection back as if it led straight to the destination. The exchange goes in
 * strict order: greeting, optional login, connect request, reply. Each reply must be consumed to
 * its last byte, since whatever follows belongs to the caller. The object's fields are only read,
 * so the state of a dial lives in its connection and local variables.
 */
#include "xnet/proxy/socks5.h"

#include <array>
#include <charconv>
#include <tuple>

#include "platform/net/address.h"
#include "platform/net/cancel.h"

namespace zt::xnet::proxy {

namespace {

// The reply texts by the reply field of a CONNECT reply.
constexpr std::array<const char*, 9> kReplyTexts = {
    "",
    "general failure",
    "connection forbidden",
    "network unreachable",
    "host unreachable",
    "connection refused",
    "TTL expired",
    "command not supported",
    "address type not supported",
};

}  // namespace

Result<std::unique_ptr<net::Conn>> Socks5::DialContext(const runtime::Context* ctx,
                                                       std::string_view network,
                                                       std::string_view address) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return {nullptr, Error("proxy: no support for SOCKS5 proxy connections of type " +
                           std::string(network))};
  }
  auto [conn, err] = forward_->DialContext(ctx, network_, addr_);
  if (err) return {nullptr, err};
  // A deadline that cannot be set would leave the handshake, or later the connection, without
  // the limit it should have: the dial fails instead.
  const auto fail = [&conn](Error e) -> Result<std::unique_ptr<net::Conn>> {
    std::ignore = conn->Close();  // the dial has failed already; e is the error to report
    return {nullptr, std::move(e)};
  };
  // Zero or a negative timeout sets no deadline. One deadline covers all reads and writes of the
  // handshake together, not each one.
  if (handshakeTimeout_ > net::Duration::zero()) {
    if (Error derr = conn->SetDeadline(std::chrono::steady_clock::now() + handshakeTimeout_)) {
      return fail(std::move(derr));
    }
  }
  Error herr;
  {
    // The inner block ends the cancellation guard before the connection is returned, so it covers
    // the handshake only.
    net::ShutdownOnCancel cancel(ctx, conn->Fd());
    herr = handshake(*conn, address);
  }
  // Checked even after a handshake that succeeded. A cancellation shows up in the handshake as a
  // plain I/O error, so the context's reason replaces it.
  if (Error cancelled = net::Cancelled(ctx)) herr = cancelled;
  if (herr) return fail(std::move(herr));
  // Without this the handshake's deadline would stay on the connection and cut off the caller's
  // later traffic.
  if (Error derr = conn->SetDeadline(std::nullopt)) return fail(std::move(derr));
  return {std::move(conn), {}};
}

// Checks the destination before the first write, so a bad port sends nothing to the proxy. An
// overlong host name is found only when the connect request is built, after the greeting and any
// login.
Error Socks5::handshake(net::Conn& c, std::string_view address) {
  auto [hp, splitErr] = net::SplitHostPort(address);
  if (splitErr) return splitErr;
  int port = 0;
  auto [end, ec] = std::from_chars(hp.port.data(), hp.port.data() + hp.port.size(), port);
  // The end check rejects trailing text such as "80x". A number too large for int, such as
  // "99999999999", still has all its digits consumed, so it passes here and is reported as out of
  // range below, as "70000" is.
  if (hp.port.empty() || ec == std::errc::invalid_argument ||
      end != hp.port.data() + hp.port.size()) {
    return Error("proxy: failed to parse port number: " + hp.port);
  }
  if (ec == std::errc::result_out_of_range || port < 1 || port > 0xffff) {
    return Error("proxy: port number out of range: " + hp.port);
  }
  const std::string at = " SOCKS5 proxy at " + addr_;
  auto ioFail = [&](const char* what, const net::IoResult& r) {
    return Error(std::string("proxy: failed to ") + what + at + ": " + r.err.message());
  };

  // Version 5, then the methods offered: none, and username/password when there is a user.
  const bool offerAuth = !user_.empty() && user_.size() < 256 && password_.size() < 256;
  // The explicit lengths are needed because the strings hold zero bytes, at which a plain C string
  // would end. User and password each travel behind a one-byte length; if either exceeds 255
  // bytes, the login is not offered and only method 0 is left.
  std::string buf = offerAuth ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto r = c.Write(buf.data(), buf.size()); r.err) return ioFail("write greeting to", r);

  char reply[4];
  if (auto r = net::ReadFull(c, reply, 2); r.err) return ioFail("read greeting from", r);
  if (reply[0] != 5) {
    return Error("proxy:" + at + " has unexpected version " +
                 std::to_string(static_cast<unsigned char>(reply[0])));
  }
  // Converted to unsigned first: where char is signed, 0xff would read as -1 and the comparison
  // would never match.
  const auto method = static_cast<unsigned char>(reply[1]);
  if (method == 0xff) return Error("proxy:" + at + " requires authentication");
  // Only a method that was offered will do.
  if (method != 0 && !(method == 2 && offerAuth)) {
    return Error("proxy:" + at + " chose authentication method " + std::to_string(method) +
                 ", which was not offered");
  }
  if (method == 2) {
    // The login request is version 1, then user and password, each after its length byte. The
    // limits in offerAuth keep both lengths within that byte.
    buf = {1, static_cast<char>(user_.size())};
    buf += user_;
    buf += static_cast<char>(password_.size());
    buf += password_;
    if (auto r = c.Write(buf.data(), buf.size()); r.err) {
      return ioFail("write authentication request to", r);
    }
    if (auto r = net::ReadFull(c, reply, 2); r.err) {
      return ioFail("read authentication reply from", r);
    }
    if (reply[0] != 1) {
      return Error("proxy:" + at + " has unexpected authentication version " +
                   std::to_string(static_cast<unsigned char>(reply[0])));
    }
    if (reply[1] != 0) return Error("proxy:" + at + " rejected username/password");
  }

  buf = std::string("\x05\x01\x00", 3);  // version, CONNECT, reserved
  auto ip = net::Ip::Parse(hp.host);
  // An address with a four-byte form is sent as type 1, any other IP as type 4 with its 16 bytes,
  // and a name as type 3 behind a length byte, which is why names stop at 255.
  if (auto v4 = ip ? ip->To4() : std::nullopt) {
    buf += char{1};
    for (auto b : *v4) buf += static_cast<char>(b);
  } else if (ip) {
    buf += char{4};
    for (auto b : ip->Bytes()) buf += static_cast<char>(b);
  } else {
    if (hp.host.size() > 255) return Error("proxy: destination hostname too long: " + hp.host);
    buf += char{3};
    buf += static_cast<char>(hp.host.size());
    buf += hp.host;
  }
  // The port goes high byte first: 443 becomes 1 and 187.
  buf += static_cast<char>(port >> 8);
  buf += static_cast<char>(port & 0xff);
  if (auto r = c.Write(buf.data(), buf.size()); r.err) {
    return ioFail("write connect request to", r);
  }

  // The fixed part of the reply: version, result code, a reserved byte that is not examined, and
  // the type of the address that follows.
  if (auto r = net::ReadFull(c, reply, 4); r.err) return ioFail("read connect reply from", r);
  if (reply[0] != 5) {
    return Error("proxy:" + at + " has unexpected version " +
                 std::to_string(static_cast<unsigned char>(reply[0])) + " in its connect reply");
  }
  auto code = static_cast<unsigned char>(reply[1]);
  // Code 0 maps to the empty text, which means success; codes from 9 up lie past the table and
  // read "unknown error".
  std::string failure = code < kReplyTexts.size() ? kReplyTexts[code] : "unknown error";
  if (!failure.empty()) return Error("proxy:" + at + " failed to connect: " + failure);

  // The reply ends with an address and a port that are not used. They are still read in full, or
  // the caller would receive them as the first bytes from the destination.
  std::size_t skip = 0;
  switch (reply[3]) {
    case 1:
      skip = 4;
      break;
    case 4:
      skip = 16;
      break;
    case 3: {
      char len;
      if (auto r = net::ReadFull(c, &len, 1); r.err) {
        return ioFail("read domain length from", r);
      }
      // Through unsigned char, so that a length of 200 stays 200 and does not turn into a huge
      // size where char is signed.
      skip = static_cast<unsigned char>(len);
      break;
    }
    default:
      return Error("proxy: got unknown address type " +
                   std::to_string(static_cast<unsigned char>(reply[3])) + " from" + at);
  }
  std::string bound(skip, '\0');
  if (auto r = net::ReadFull(c, bound.data(), skip); r.err) {
    return ioFail("read address from", r);
  }
  if (auto r = net::ReadFull(c, reply, 2); r.err) return ioFail("read port from", r);
  return {};
}

}  // namespace zt::xnet::proxy
