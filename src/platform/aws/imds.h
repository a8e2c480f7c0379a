// The EC2 instance metadata service, IMDSv2 only: a session token from PUT /latest/api/token
// (valid 6 h, fetched again a minute before its end or after a failed GET) goes with every GET. The
// endpoint is http://169.254.169.254, or AWS_EC2_METADATA_SERVICE_ENDPOINT; every request has a
// short time limit so that a host off EC2 finds out quickly.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/retry.h"
#include "platform/runtime/mutex.h"

namespace zt::aws {

// Thread-safe.
class ImdsClient {
 public:
  ImdsClient(ServiceEndpoint endpoint, std::shared_ptr<HttpSender> sender, RetryPolicy retry,
             std::chrono::milliseconds timeout, Clock now);

  // The text at /latest/<path>, such as "meta-data/placement/region".
  Result<std::string> Get(const std::string& path);

 private:
  Result<std::string> Token() ZT_REQUIRES(mu_);
  Result<Response> Send(const std::string& method, const std::string& path, Headers headers);

  const ServiceEndpoint endpoint_;
  const std::shared_ptr<HttpSender> sender_;
  const RetryPolicy retry_;
  const std::chrono::milliseconds timeout_;
  const Clock now_;
  runtime::Mutex mu_;  // held across the requests
  std::string token_ ZT_GUARDED_BY(mu_);
  std::chrono::system_clock::time_point tokenUntil_ ZT_GUARDED_BY(mu_);
};

// The endpoint from AWS_EC2_METADATA_SERVICE_ENDPOINT, or the standard one.
Result<ServiceEndpoint> ImdsEndpoint(const Environment& env);

// The credentials of the instance profile's role. Thread-safe.
class ImdsCredentials : public CredentialsProvider {
 public:
  explicit ImdsCredentials(std::shared_ptr<ImdsClient> imds) : imds_(std::move(imds)) {}
  Result<Credentials> Retrieve() override;

 private:
  const std::shared_ptr<ImdsClient> imds_;
};

}  // namespace zt::aws
