#include "xnet/log_transport.h"

#include <chrono>

#include "log/log.h"
#include "platform/text/text.h"

namespace zt::xnet {

void LogTransport::CancelRequest(const http::Request& req) {
  std::string uri = text::Quote(req.url.RequestUri());
  log::Warnf("Cancelling request with uri {}", uri);
  auto start = std::chrono::steady_clock::now();
  inner_->CancelRequest(req);
  log::Warnf("Request with uri {} successfully cancelled after {}", uri,
             text::FormatDuration(std::chrono::steady_clock::now() - start));
}

}  // namespace zt::xnet
