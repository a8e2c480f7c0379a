// The real Parameter Store client of the configuration set: config::ParameterStoreClient over
// SsmClient. NewParameterStoreClient is the configuration set's client maker: it sets up the
// default session (region and credential chains, endpoint overrides) over the process's default
// HTTP client as it is at that moment (the plain platform defaults, since the Parameter Store is
// read before the network set-up). Thread-safe.
#pragma once

#include <memory>

#include "config/parameter_store.h"
#include "platform/aws/ssm_client.h"

namespace zt::aws {

class ParameterStore : public config::ParameterStoreClient {
 public:
  explicit ParameterStore(std::unique_ptr<SsmClient> ssm) : ssm_(std::move(ssm)) {}

  // Never answers with a missing reply: an error or a page.
  Result<std::optional<config::GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, bool withDecryption, const std::string& nextToken) override;

 private:
  const std::unique_ptr<SsmClient> ssm_;
};

Result<std::unique_ptr<config::ParameterStoreClient>> NewParameterStoreClient();

}  // namespace zt::aws
