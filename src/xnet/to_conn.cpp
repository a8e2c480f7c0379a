#include "xnet/to_conn.h"

#include <tuple>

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
  if (closed_.load() == 0) std::ignore = Close();  // a failure here has nobody to go to
}

net::IoResult ToConn::Read(char* buf, std::size_t len) {
  std::uint32_t now = uptime::Seconds();
  if (now != uptimeOnRdDeadline_) {
    // A read without its limit could wait forever: a deadline that cannot be set fails the read.
    if (Error err = conn_->SetReadDeadline(std::chrono::steady_clock::now() + rwTimeout_)) {
      return {0, std::move(err), false};
    }
    uptimeOnRdDeadline_ = now;
  }
  net::IoResult r = conn_->Read(buf, len);
  if (r.err) onError("read", r);
  return r;
}

net::IoResult ToConn::Write(const char* buf, std::size_t len) {
  std::uint32_t now = uptime::Seconds();
  if (now != uptimeOnWrDeadline_) {
    if (Error err = conn_->SetWriteDeadline(std::chrono::steady_clock::now() + rwTimeout_)) {
      return {0, std::move(err), false};
    }
    uptimeOnWrDeadline_ = now;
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
  std::ignore = conn_->Close();  // the timeout is the error the caller gets; closing is tidying
}

Error ToConn::Close() {
  if (closed_.exchange(1) == 0) log::Debugln(head_, "close;", --open, "open");
  return conn_->Close();
}

}  // namespace zt::xnet
