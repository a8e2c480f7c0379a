#include "xnet/dial.h"

#include <ctime>

#include "log/log.h"
#include "platform/net/tcp.h"
#include "platform/text/text.h"
#include "xnet/to_conn.h"

namespace zt::xnet {

namespace {

std::atomic<std::int64_t> rwTimeoutNanos{0};

// The local time as yyyymmddhhmmss and up to two digits of the second's fraction, trailing zeros
// (and a dot with nothing after it) left out.
std::string dialStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%S", &tm);
  std::string out = buf;
  auto centis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000 / 10;
  if (centis.count() > 0) {
    char frac[4];
    std::snprintf(frac, sizeof frac, "%02d", static_cast<int>(centis.count()));
    out += ".";
    out += frac[1] == '0' ? std::string(1, frac[0]) : std::string(frac);
  }
  return out;
}

}  // namespace

Duration ReadWriteTimeout() { return Duration(rwTimeoutNanos.load()); }
void SetReadWriteTimeout(Duration d) { rwTimeoutNanos.store(d.count()); }

Result<std::unique_ptr<net::Conn>> Dial(const runtime::Context* ctx, std::string_view network,
                                        std::string_view address, Duration dialTimeout,
                                        Duration rwTimeout) {
  auto r = net::DialTcp(ctx, network, address, dialTimeout, dialTimeout * 3 / 4);
  if (r.err) {
    log::Debugf("Dial({}, {}, {}, {}, {}) failed: {}", text::FormatBool(ctx != nullptr), network,
                address, text::FormatDuration(dialTimeout), text::FormatDuration(rwTimeout),
                r.err.message());
    return r;
  }
  if (rwTimeout <= Duration(1)) return r;

  auto [number, open] = countNewConnection();
  std::string head = "{conn:" + std::to_string(number) + " (" + dialStamp() +
                     ") addr:" + std::string(address) + " tout:" + text::FormatDuration(rwTimeout) +
                     "}";
  log::Debugln(head, "dial;", open, "open");
  if (auto* tcp = dynamic_cast<net::TcpConn*>(r.value.get())) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(rwTimeout).count();
    // Without the linger time a close only stops waiting for unsent bytes: worth a line, no more.
    if (Error err = tcp->SetLinger(static_cast<int>(std::max<std::int64_t>(secs, 1)))) {
      log::Debugln(head, "linger:", err.message());
    }
  }
  return {std::make_unique<ToConn>(std::move(r.value), std::move(head), rwTimeout), {}};
}

Result<std::unique_ptr<net::Conn>> TimeoutCapableDialer::DialContext(const runtime::Context* ctx,
                                                                     std::string_view network,
                                                                     std::string_view address) {
  return xnet::Dial(ctx, network, address, dialTimeout_, ReadWriteTimeout());
}

}  // namespace zt::xnet
