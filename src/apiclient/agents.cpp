/*
 * Builds the path and JSON body of each agent request and passes them to Client::makeRequest,
 * which compresses, sends and decodes. The methods hold no state beyond the client reference and
 * return its errors unchanged, so logging or retrying is left to the caller.
 */
#include "apiclient/agents.h"

#include <utility>

#include "apiclient/client.h"

namespace zt::apiclient {
namespace {

// The parts are joined as they stand, and rest must bring its own leading slash: host 17, agent
// "a" and "/config" give "/hosts/17/agents/a/config".
std::string agentPath(std::uint64_t hostId, std::string_view agent, std::string_view rest) {
  return "/hosts/" + std::to_string(hostId) + "/agents/" + std::string(agent) + std::string(rest);
}

// Options whose name begins with this prefix never go out with their value.
constexpr std::string_view kSecretPrefix = "secret-";

}  // namespace

ApiResult AgentsService::CheckIn(std::uint64_t hostId, std::string_view agent, std::int64_t pid,
                                 std::string version, std::uint32_t started, std::string sha,
                                 std::uint32_t ts, std::vector<AgentTaskStatus> tasks) {
  AgentStatus status{pid, std::move(version), started, std::move(sha), ts, std::move(tasks)};
  OrderedJson body = ToJson(status);
  return client_.makeRequest("POST", agentPath(hostId, agent, "/checkin"), nullptr, &body, {});
}

ApiResultOf<std::optional<StringMap>> AgentsService::GetConfig(std::uint64_t hostId,
                                                               std::string_view agent) {
  // Stays empty unless makeRequest decodes a body into it, which lets a caller tell no answer from
  // an empty map.
  std::optional<StringMap> config;
  OrderedJson body = OrderedJson::object();
  auto [resp, err] =
      client_.makeRequest("GET", agentPath(hostId, agent, "/config"), nullptr, &body, Into(config));
  return {std::move(config), std::move(resp), std::move(err)};
}

ApiResult AgentsService::ReportConfig(std::uint64_t hostId, std::string_view agent,
                                      const std::map<std::string, ConfigElem>& options) {
  // A copy, so that the masking below does not alter the caller's map.
  ConfigData data{options};
  for (auto& [name, elem] : data.Elems) {
    if (name.starts_with(kSecretPrefix) && elem.Value && !elem.Value->empty())
      elem.Value = "secret";
  }
  OrderedJson body = ToJson(data);
  // The service answers with a map that nobody reads; it is decoded and dropped.
  StringMap dropped;
  return client_.makeRequest("PUT", agentPath(hostId, agent, "/config/current?version=1"), nullptr,
                             &body, Into(dropped));
}

ApiResult AgentsService::SendProfile(std::uint64_t hostId, std::string_view agent,
                                     std::string_view name, std::string_view profile) {
  // A profile may hold arbitrary bytes, which a JSON string cannot carry as they are, hence the
  // base64 text.
  OrderedJson body = JsonBytes(profile);
  return client_.makeRequest("POST", agentPath(hostId, agent, "/profiles/" + std::string(name)),
                             nullptr, &body, {});
}

}  // namespace zt::apiclient
