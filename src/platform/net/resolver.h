// Name resolution for dials, with c-ares: /etc/hosts and the name servers, search list and options
// of /etc/resolv.conf, as the system's resolver reads them.
//
// Lookup runs on the calling thread with a resolver channel of its own (no helper thread, nothing
// kept between lookups). It ends at the deadline with "lookup <host>: i/o timeout", and at once
// with the context's reason when ctx is cancelled. Other errors: "lookup <host>: no such host",
// "lookup <network>/<port>: unknown port", or "lookup <host>: " and the resolver's own text.
// IP addresses (an IPv6 one with a zone too) are read without a resolver; an empty host means
// the local system (its loopback addresses). Thread-safe.
#pragma once

#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/net/conn.h"
#include "platform/runtime/context.h"

namespace zt::net {

// One address of a host, with the port.
struct SockAddr {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// network: "tcp" or "udp" (IPv4 and IPv6), "tcp4", "tcp6", "udp4" or "udp6". The addresses come
// in the order to try them.
Result<std::vector<SockAddr>> Lookup(const runtime::Context* ctx, std::string_view network,
                                     const std::string& host, const std::string& port,
                                     Deadline deadline);

namespace detail {
// Test seam: the name servers asked instead of resolv.conf's, as "127.0.0.1:5353[,...]"; empty
// restores resolv.conf's.
void SetNameServers(std::string servers);
}  // namespace detail

}  // namespace zt::net
