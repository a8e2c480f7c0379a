// hostsClient: the service's host operations the cluster monitor uses; apiHostsClient serves them
// with the hosts resource of the shared API client. Implementations are thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "apiclient/client.h"

namespace zt::agent {

class hostsClient {
 public:
  virtual ~hostsClient() = default;
  virtual apiclient::ApiResult Delete(std::uint64_t hostId) = 0;
  // None when the service answers null.
  virtual apiclient::ApiResultOf<std::optional<apiclient::StringMap>> GetCredentials(
      std::uint64_t hostId, std::string_view type) = 0;
  virtual apiclient::ApiResultOf<std::vector<apiclient::Host>> List(
      const std::vector<apiclient::QueryMap>& queries) = 0;
  virtual apiclient::ApiResultOf<apiclient::HostAgentsResponse> RegisterMultiple(
      const apiclient::HostAgentsRequest& request) = 0;
  virtual apiclient::ApiResult SetCredentials(std::uint64_t hostId, std::string_view type,
                                              const apiclient::StringMap& credentials) = 0;
};

// Forwards to client->Hosts; keeps the client alive.
class apiHostsClient final : public hostsClient {
 public:
  explicit apiHostsClient(std::shared_ptr<apiclient::Client> client) : client_(std::move(client)) {}

  apiclient::ApiResult Delete(std::uint64_t hostId) override;
  apiclient::ApiResultOf<std::optional<apiclient::StringMap>> GetCredentials(
      std::uint64_t hostId, std::string_view type) override;
  apiclient::ApiResultOf<std::vector<apiclient::Host>> List(
      const std::vector<apiclient::QueryMap>& queries) override;
  apiclient::ApiResultOf<apiclient::HostAgentsResponse> RegisterMultiple(
      const apiclient::HostAgentsRequest& request) override;
  apiclient::ApiResult SetCredentials(std::uint64_t hostId, std::string_view type,
                                      const apiclient::StringMap& credentials) override;

 private:
  const std::shared_ptr<apiclient::Client> client_;
};

}  // namespace zt::agent
