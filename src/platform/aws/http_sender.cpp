/*
 * Turns a Request into a platform HTTP request, runs it under an optional time limit and gathers
 * the whole reply into a Response.
 */
#include "platform/aws/http_sender.h"

#include <optional>

#include "platform/runtime/timer.h"

namespace zt::aws {

Result<Response> ClientSender::Send(const Request& req) {
  auto [hreq, err] = http::NewRequest(req.method, req.Url(), req.body);
  if (err) return {{}, err};
  for (const auto& [name, value] : req.headers) {
    // The URL already carries the host, so a Host line in any spelling is left out.
    if (http::Header::CanonicalKey(name) != "Host") hreq.header.Add(name, value);
  }
  // Stays in scope until the return, so the limit covers reading the body as well as Do.
  std::optional<runtime::AfterFunc> limit;
  if (req.timeout.count() > 0) {
    limit.emplace(req.timeout, [ctx = hreq.ctx, t = req.timeout] {
      ctx->Cancel(Error("time limit of " + std::to_string(t.count()) + " ms exceeded"));
    });
  }
  auto [hresp, doErr] = client_->Do(hreq);
  if (doErr) return {{}, doErr};
  auto [body, readErr] = hresp.body.ReadAll();
  if (readErr) {
    return {{},
            Error(hreq.method + " \"" + req.Url() + "\": reading the reply: " + readErr.message())};
  }
  Response resp{hresp.statusCode, {}, std::move(body)};
  resp.headers = hresp.header.Fields();
  return {std::move(resp), {}};
}

std::shared_ptr<HttpSender> DefaultHttpSender() {
  return std::make_shared<ClientSender>(http::DefaultClient());
}

}  // namespace zt::aws
