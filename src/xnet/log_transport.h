// LogTransport: the default HTTP transport with its cancellations logged. CancelRequest logs
// "Cancelling request with uri %q", cancels, then logs "Request with uri %q successfully cancelled
// after %v" (the request's path and query; the time the cancelling took). Thread-safe.
#pragma once

#include <memory>

#include "platform/http/transport.h"

namespace zt::xnet {

class LogTransport final : public http::RoundTripper {
 public:
  explicit LogTransport(std::shared_ptr<http::RoundTripper> inner) : inner_(std::move(inner)) {}

  Result<http::Response> RoundTrip(http::Request& req) override { return inner_->RoundTrip(req); }
  void CancelRequest(const http::Request& req) override;

 private:
  const std::shared_ptr<http::RoundTripper> inner_;
};

}  // namespace zt::xnet
