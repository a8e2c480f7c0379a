// SsmClient: Systems Manager GetParametersByPath over the JSON 1.1 protocol, signed as "ssm", at
// the regional endpoint or AWS_ENDPOINT_URL_SSM / AWS_ENDPOINT_URL. NewSsmClient sets it up with
// the default session (region and credential chains of session.h). Thread-safe.
#pragma once

#include <memory>

#include "platform/aws/service_client.h"
#include "platform/aws/session.h"
#include "platform/aws/ssm_records.h"

namespace zt::aws {

class SsmClient {
 public:
  explicit SsmClient(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

  // One page of the parameters directly below the path.
  Result<GetParametersByPathOutput> GetParametersByPath(const GetParametersByPathInput& in);

 private:
  const std::shared_ptr<ServiceClient> service_;
};

Result<std::unique_ptr<SsmClient>> NewSsmClient(SessionOptions options = {});

}  // namespace zt::aws
