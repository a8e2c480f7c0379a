/*
 * Turns a host and port into socket addresses on the calling thread, bounded by a deadline and a
 * cancellable context. Lookup first tries getaddrinfo in numeric-only mode; a name goes on to a
 * fresh c-ares channel, whose answer arrives through onResult in an Outcome on Lookup's stack.
 * await pumps that channel with poll until the callback has run, and Lookup then turns the status
 * into addresses or an error text. Lookups share only the one-time library set-up and the
 * mutex-guarded server override.
 */
#include "platform/net/resolver.h"

#include <ares.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/net/cancel.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/poll.h"

namespace zt::net {

namespace {

using Clock = std::chrono::steady_clock;

runtime::PlainMutex serversMu;
std::string nameServers ZT_GUARDED_BY(serversMu);  // the test seam's override

Error unknownPort(std::string_view network, const std::string& port) {
  return Error("lookup " + std::string(network) + "/" + port + ": unknown port");
}

// Copies at most the size of sockaddr_storage, so a longer address is cut rather than written past
// the end.
SockAddr sockAddr(const sockaddr* addr, socklen_t len) {
  SockAddr a;
  a.len = std::min<socklen_t>(len, sizeof a.addr);
  std::memcpy(&a.addr, addr, a.len);
  return a;
}

// Runs the c-ares global set-up once per process, however many threads look up at the same time; a
// failure there ends in Panic, not in a lookup error.
void libraryInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) Panic("ares_library_init failed");
  });
}

struct ChannelDeleter {
  void operator()(ares_channel ch) const { ares_destroy(ch); }
};

struct AddrinfoDeleter {
  void operator()(ares_addrinfo* ai) const { ares_freeaddrinfo(ai); }
};

// What the lookup's callback reports.
struct Outcome {
  bool done = false;
  int status = ARES_SUCCESS;
  std::unique_ptr<ares_addrinfo, AddrinfoDeleter> result;
};

// Takes ownership of res; on failure it may be null, which reset accepts. Setting done is what
// ends the loop in await.
void onResult(void* arg, int status, int /*timeouts*/, ares_addrinfo* res) {
  auto* out = static_cast<Outcome*>(arg);
  out->done = true;
  out->status = status;
  out->result.reset(res);
}

// How long to wait for the channel: until its next retry, at most until the deadline; negative
// for no limit.
std::chrono::nanoseconds waitTime(ares_channel ch, Deadline deadline) {
  timeval tv{};
  timeval* next = ares_timeout(ch, nullptr, &tv);
  std::optional<Clock::duration> left;
  if (next) left = std::chrono::seconds(next->tv_sec) + std::chrono::microseconds(next->tv_usec);
  if (deadline) {
    // The earlier limit wins: a retry due in 2 s with a deadline 500 ms away gives 500 ms. Without
    // a retry, max() leaves the deadline alone to decide.
    left =
        std::min<Clock::duration>(left.value_or(Clock::duration::max()), *deadline - Clock::now());
  }
  if (!left) return std::chrono::nanoseconds(-1);
  // A deadline passed since the caller's check gives a negative rest, which must become zero
  // because negative means no limit.
  return std::max<std::chrono::nanoseconds>(*left, std::chrono::nanoseconds::zero());
}

// Drives the channel until the lookup is done, the deadline passes or ctx is cancelled.
Error await(ares_channel ch, const Outcome& out, const runtime::Context* ctx, Deadline deadline) {
  while (!out.done) {
    if (Error err = Cancelled(ctx)) return err;
    if (deadline && Clock::now() >= *deadline) return Error("i/o timeout");
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      // Slots with neither bit set are skipped, so fds is packed and the unused entries of socks
      // are never read.
      if (events) fds[n++] = pollfd{socks[i], events, 0};
    }
    const int ready = runtime::Poll(fds, n, waitTime(ch, deadline), ctx);
    bool any = false;
    for (nfds_t i = 0; ready > 0 && i < n; i++) {
      short re = fds[i].revents;
      if (!re) continue;
      any = true;
      // An error or hang-up counts as readable, so that c-ares reads the socket and finds the
      // failure itself.
      bool readable = re & (POLLIN | POLLERR | POLLHUP);
      ares_process_fd(ch, readable ? fds[i].fd : ARES_SOCKET_BAD,
                      re & POLLOUT ? fds[i].fd : ARES_SOCKET_BAD);
    }
    if (!any) ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // retries and time-outs
  }
  return {};
}

// The addresses of a host that is an IP address, or empty (the local system): read at once, no
// resolver involved. None when the host is a name.
std::optional<Result<std::vector<SockAddr>>> numericHost(int family, int socktype,
                                                         std::string_view network,
                                                         const std::string& host,
                                                         const std::string& port) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  // A null host without AI_PASSIVE makes getaddrinfo give the loopback addresses.
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (gai == EAI_NONAME) return std::nullopt;
  if (gai == EAI_SERVICE) return Result<std::vector<SockAddr>>{{}, unknownPort(network, port)};
  if (gai != 0) {
    return Result<std::vector<SockAddr>>{{}, Error("lookup " + host + ": " + gai_strerror(gai))};
  }
  std::vector<SockAddr> addrs;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    addrs.push_back(sockAddr(ai->ai_addr, ai->ai_addrlen));
  }
  freeaddrinfo(list);
  return Result<std::vector<SockAddr>>{std::move(addrs), {}};
}

}  // namespace

void detail::SetNameServers(std::string servers) {
  runtime::MutexLock lock(serversMu);
  nameServers = std::move(servers);
}

Result<std::vector<SockAddr>> Lookup(const runtime::Context* ctx, std::string_view network,
                                     const std::string& host, const std::string& port,
                                     Deadline deadline) {
  const int family = network.ends_with('4')   ? AF_INET
                     : network.ends_with('6') ? AF_INET6
                                              : AF_UNSPEC;
  const bool udp = network.starts_with("udp");
  const int socktype = udp ? SOCK_DGRAM : SOCK_STREAM;
  if (auto addrs = numericHost(family, socktype, network, host, port)) return std::move(*addrs);

  libraryInit();
  auto fail = [&host](const std::string& why) {
    return Result<std::vector<SockAddr>>{{}, Error("lookup " + host + ": " + why)};
  };

  Outcome out;  // outlives the channel, whose destruction may still report to it
  ares_channel raw = nullptr;
  if (int st = ares_init_options(&raw, nullptr, 0); st != ARES_SUCCESS) {
    return fail(ares_strerror(st));
  }
  std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter> ch(raw);
  {
    // Held only while the override is applied to this channel, so a slow lookup does not block
    // others.
    runtime::MutexLock lock(serversMu);
    if (!nameServers.empty()) {
      if (int st = ares_set_servers_ports_csv(ch.get(), nameServers.c_str()); st != ARES_SUCCESS) {
        return fail(ares_strerror(st));
      }
    }
  }

  ares_addrinfo_hints hints{};
  hints.ai_family = family;
  hints.ai_socktype = socktype;
  hints.ai_protocol = udp ? IPPROTO_UDP : IPPROTO_TCP;
  // The callback may run before this call returns, for instance for a host found in /etc/hosts;
  // await then sees done and returns without polling.
  ares_getaddrinfo(ch.get(), host.c_str(), port.c_str(), &hints, &onResult, &out);
  if (Error err = await(ch.get(), out, ctx, deadline)) {
    // await reports cancellation and time-out alike as an error; the context's reason is returned
    // bare, while a time-out gets the lookup prefix.
    if (Error cancelled = Cancelled(ctx)) return {{}, cancelled};
    return fail(err.message());
  }

  switch (out.status) {
    case ARES_SUCCESS:
      break;
    case ARES_ENOTFOUND:
    case ARES_ENODATA:
      return fail("no such host");
    case ARES_ESERVICE:
      return {{}, unknownPort(network, port)};
    default:
      return fail(ares_strerror(out.status));
  }
  std::vector<SockAddr> addrs;
  for (const ares_addrinfo_node* n = out.result ? out.result->nodes : nullptr; n; n = n->ai_next) {
    addrs.push_back(sockAddr(n->ai_addr, n->ai_addrlen));
  }
  // Success without nodes is reported like an unknown name, so a successful result from here holds
  // at least one address.
  if (addrs.empty()) return fail("no such host");
  return {std::move(addrs), {}};
}

}  // namespace zt::net
