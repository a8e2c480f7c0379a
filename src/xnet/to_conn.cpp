#include "xnet/to_conn.h"

#include "core/uptime/uptime.h"
#include "log/log.h"

namespace zt::xnet {

namespace {

std::atomic<std::uint32_t> wrapped{0};
std::atomic<std::uint32_t> open{0};

}  // namespace

std::uint32_t WrappedConnections() { return wrapped.load(); }
std::uint32_t OpenConnections() { return open.load(); }

std::pair<std::uint32_t, std::uint32_t> countNewConnection() { return {++wrapped, ++open}; }

ToConn::ToConn(std::unique_ptr<net::Conn> conn, std::string head,
               std::chrono::nanoseconds rwTimeout)
    : conn_(std::move(conn)), head_(std::move(head)), rwTimeout_(rwTimeout) {}

ToConn::~ToConn() {
  if (closed_.load() == 0) Close();  // a failure here has nobody to go to
}

net::IoResult ToConn::Read(char* buf, std::size_t len) {
  std::uint32_t now = uptime::Seconds();
  if (now != uptimeOnRdDeadline_) {
    uptimeOnRdDeadline_ = now;
    conn_->SetReadDeadline(std::chrono::steady_clock::now() + rwTimeout_);
  }
  net::IoResult r = conn_->Read(buf, len);
  if (r.err) onError("read", r);
  return r;
}

net::IoResult ToConn::Write(const char* buf, std::size_t len) {
  std::uint32_t now = uptime::Seconds();
  if (now != uptimeOnWrDeadline_) {
    uptimeOnWrDeadline_ = now;
    conn_->SetWriteDeadline(std::chrono::steady_clock::now() + rwTimeout_);
  }
  net::IoResult r = conn_->Write(buf, len);
  if (r.err) onError("write", r);
  return r;
}

void ToConn::onError(const char* op, const net::IoResult& r) {
  if (!r.timeout) return;
  if (closed_.exchange(1) == 1) {
    log::Println(head_, op, "timeout");
    return;
  }
  log::Println(head_, op, "timeout, closing;", --open, "open");
  conn_->Close();
}

Error ToConn::Close() {
  if (closed_.exchange(1) == 0) log::Debugln(head_, "close;", --open, "open");
  return conn_->Close();
}

}  // namespace zt::xnet
