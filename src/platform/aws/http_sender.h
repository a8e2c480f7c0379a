// HttpSender: the one operation the AWS layer needs of an HTTP client: send a request and read the
// whole reply. Implementations are thread-safe.
#pragma once

#include <memory>

#include "platform/aws/request.h"
#include "platform/error/error.h"
#include "platform/http/client.h"

namespace zt::aws {

class HttpSender {
 public:
  virtual ~HttpSender() = default;
  // The reply, whatever its status; an error only when no whole reply came (connection failure,
  // time limit, broken transfer).
  virtual Result<Response> Send(const Request& req) = 0;
};

// Sends through an HTTP client of the platform; a request's own time limit cancels it.
class ClientSender : public HttpSender {
 public:
  explicit ClientSender(std::shared_ptr<http::Client> client) : client_(std::move(client)) {}
  Result<Response> Send(const Request& req) override;

 private:
  const std::shared_ptr<http::Client> client_;
};

// A sender over the process's default HTTP client as it is at this moment (the network set-up
// may install another one later; senders made before keep theirs).
std::shared_ptr<HttpSender> DefaultHttpSender();

}  // namespace zt::aws
