// ServiceClient: the request pipeline of one AWS service. Each call is built for the service's
// endpoint, signed with the credentials of the moment (unless the client has none: then it goes
// unsigned), sent through the HTTP sender and retried by the retry policy, with a retry quota (and
// in adaptive mode a rate limiter) of the client's own. A reply with a status
// outside 2xx becomes an error "<Action>: <code>: <message> (status code: N, request id: ID)"; a
// transport failure "<Action>: <the sender's error>"; either followed by "; gave up after N
// attempts" when retries were used up. Thread-safe when its credentials provider and sender are.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/aws/api_error.h"
#include "platform/aws/credentials_provider.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/retry.h"

namespace zt::aws {

struct ServiceConfig {
  std::string signingName;  // "rds", "ssm", "sts"
  std::string region;
  ServiceEndpoint endpoint;
  std::shared_ptr<CredentialsProvider> credentials;  // none: requests go unsigned
  std::shared_ptr<HttpSender> sender;
  RetryPolicy retry;
  Clock now;  // none: the system clock
};

class ServiceClient {
 public:
  explicit ServiceClient(ServiceConfig config);

  // Query protocol: a form-encoded POST of Action, Version and then the parameters in order.
  // Returns the successful reply.
  Result<Response> CallQuery(const std::string& action, const std::string& version,
                             const std::vector<std::pair<std::string, std::string>>& params);

  // JSON 1.1 protocol: a POST of the body with X-Amz-Target "<targetPrefix>.<action>".
  Result<Response> CallJson(const std::string& targetPrefix, const std::string& action,
                            std::string body);

  const ServiceConfig& config() const { return cfg_; }

 private:
  Result<Response> Call(const std::string& action, const Headers& headers, const std::string& body,
                        ErrorReader readError);

  const ServiceConfig cfg_;
};

}  // namespace zt::aws
