// The real Parameter Store client of the configuration set: ParameterStoreClient over the AWS
// layer's SsmClient. NewParameterStoreClient is the configuration set's client maker: it sets up the
// default session (region and credential chains, endpoint overrides) over the process's default
// HTTP client as it is at that moment (the plain platform defaults, since the Parameter Store is
// read before the network set-up). Thread-safe.
#pragma once

#include <memory>

#include "config/parameter_store.h"
#include "platform/aws/ssm_client.h"

namespace zt::config {

class SsmParameterStore : public ParameterStoreClient {
 public:
  explicit SsmParameterStore(std::unique_ptr<aws::SsmClient> ssm) : ssm_(std::move(ssm)) {}

  // Never answers with a missing reply: an error or a page.
  Result<std::optional<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, bool withDecryption, const std::string& nextToken) override;

 private:
  const std::unique_ptr<aws::SsmClient> ssm_;
};

Result<std::unique_ptr<ParameterStoreClient>> NewParameterStoreClient();

}  // namespace zt::config
