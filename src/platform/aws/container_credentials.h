// ContainerCredentials: temporary credentials from the container credentials endpoint of ECS,
// EKS Pod Identity and similar hosts: a GET of the URL with the Authorization token, answered with
// a JSON credentials document. The token file, when given, is read anew for every fetch.
// Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/environment.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/retry.h"

namespace zt::aws {

struct ContainerSettings {
  ServiceEndpoint url;        // the credentials URL
  std::string authToken;      // value of the Authorization header; may be empty
  std::string authTokenFile;  // when set, the file holding that value (wins over authToken)
};

// The settings from AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (below `relativeBase`, normally
// http://169.254.170.2) or else AWS_CONTAINER_CREDENTIALS_FULL_URI with
// AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or AWS_CONTAINER_AUTHORIZATION_TOKEN; none when neither
// URI is set. The URL may have no query. A full URI must be https, or http to a loopback address or
// to one of the container hosts 169.254.170.2, 169.254.170.23 and [fd00:ec2::23]; anything else is
// refused, so that the environment cannot send the token to another host in the clear.
Result<std::optional<ContainerSettings>> ContainerSettingsFrom(const Environment& env,
                                                               const std::string& relativeBase);

class ContainerCredentials : public CredentialsProvider {
 public:
  ContainerCredentials(ContainerSettings settings, std::shared_ptr<HttpSender> sender,
                       RetryPolicy retry, std::chrono::milliseconds timeout);
  Result<Credentials> Retrieve() override;

 private:
  const ContainerSettings settings_;
  const std::shared_ptr<HttpSender> sender_;
  const RetryPolicy retry_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace zt::aws
