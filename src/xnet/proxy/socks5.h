// A dialer that reaches its destinations through a SOCKS5 proxy (RFC 1928, CONNECT only), with
// username/password authentication (RFC 1929) when a user is set. Destination names are sent to
// the proxy unresolved. Failures read "proxy: ..." with the proxy's address; a failure after the
// proxy was reached closes that connection.
//
// The whole exchange with the proxy must finish within handshakeTimeout (0: no limit), so a
// proxy that stalls cannot hold a dial longer than that; a cancellation of the dial's context
// ends it at once with the context's reason. A connection that refuses to take that limit, or to
// drop it afterwards, fails the dial with its error.
// Read-only after construction; thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/net/conn.h"
#include "platform/net/tcp.h"

namespace zt::xnet::proxy {

class Socks5 final : public net::Dialer {
 public:
  Socks5(std::string user, std::string password, std::string network, std::string addr,
         std::shared_ptr<net::Dialer> forward, net::Duration handshakeTimeout)
      : user_(std::move(user)),
        password_(std::move(password)),
        network_(std::move(network)),
        addr_(std::move(addr)),
        forward_(std::move(forward)),
        handshakeTimeout_(handshakeTimeout) {}

  Result<std::unique_ptr<net::Conn>> DialContext(const runtime::Context* ctx,
                                                 std::string_view network,
                                                 std::string_view address) override;

  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Addr() const { return addr_; }  // the proxy's host:port
  const std::shared_ptr<net::Dialer>& Forward() const { return forward_; }

 private:
  // The exchange on a connection to the proxy; the connection is closed by the caller on error.
  Error handshake(net::Conn& c, std::string_view address);

  const std::string user_;
  const std::string password_;
  const std::string network_;  // to reach the proxy: "tcp"
  const std::string addr_;
  const std::shared_ptr<net::Dialer> forward_;
  const net::Duration handshakeTimeout_;
};

}  // namespace zt::xnet::proxy
