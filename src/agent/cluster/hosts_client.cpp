/*
 * Passes the monitor's host operations on to the API client and hands back its results unchanged.
 * Nothing is retried, cached or logged at this level, so a caller must look at the error itself
 * before it uses an answer. The client pointer is used without a test and must not be null.
 */
#include "agent/cluster/hosts_client.h"

namespace zt::agent {

apiclient::ApiResult apiHostsClient::Delete(std::uint64_t hostId) {
  return client_->Hosts.Delete(hostId);
}

apiclient::ApiResultOf<std::optional<apiclient::StringMap>> apiHostsClient::GetCredentials(
    std::uint64_t hostId, std::string_view type) {
  return client_->Hosts.GetCredentials(hostId, type);
}

apiclient::ApiResultOf<std::vector<apiclient::Host>> apiHostsClient::List(
    const std::vector<apiclient::QueryMap>& queries) {
  return client_->Hosts.List(queries);
}

apiclient::ApiResultOf<apiclient::HostAgentsResponse> apiHostsClient::RegisterMultiple(
    const apiclient::HostAgentsRequest& request) {
  return client_->Hosts.RegisterMultiple(request);
}

apiclient::ApiResult apiHostsClient::SetCredentials(std::uint64_t hostId, std::string_view type,
                                                    const apiclient::StringMap& credentials) {
  return client_->Hosts.SetCredentials(hostId, type, credentials);
}

}  // namespace zt::agent
