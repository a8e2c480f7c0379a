// HttpSender: the one operation the AWS layer needs of an HTTP client: send a request and read the
// whole reply. Implementations are thread-safe.
#pragma once

#include <memory>

#include "platform/aws/request.h"
#include "platform/error/error.h"

namespace zt::aws {

class HttpSender {
 public:
  virtual ~HttpSender() = default;
  // The reply, whatever its status; an error only when no whole reply came (connection failure,
  // time limit, broken transfer).
  virtual Result<Response> Send(const Request& req) = 0;
};

}  // namespace zt::aws
