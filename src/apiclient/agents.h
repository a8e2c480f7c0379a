// The agents resource: check-in, configuration fetch and report, profile upload.
// A handle of its Client (see client.h), which owns it; thread-safe like the client.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/records.h"
#include "apiclient/response.h"

namespace zt::apiclient {

class Client;

class AgentsService {
 public:
  explicit AgentsService(Client& client) : client_(client) {}

  // POST /hosts/<host>/agents/<agent>/checkin with the AgentStatus of the arguments.
  ApiResult CheckIn(std::uint64_t hostId, std::string_view agent, std::int64_t pid,
                    std::string version, std::uint32_t started, std::string sha, std::uint32_t ts,
                    std::vector<AgentTaskStatus> tasks);

  // GET /hosts/<host>/agents/<agent>/config: the configuration the service holds for the agent;
  // none when the response carried no body.
  ApiResultOf<std::optional<StringMap>> GetConfig(std::uint64_t hostId, std::string_view agent);

  // PUT /hosts/<host>/agents/<agent>/config/current?version=1 with the options in effect. The
  // value of an option named "secret-..." goes out as "secret" unless it is absent or empty.
  ApiResult ReportConfig(std::uint64_t hostId, std::string_view agent,
                         const std::map<std::string, ConfigElem>& options);

  // POST /hosts/<host>/agents/<agent>/profiles/<name> with the profile as one base64 string.
  ApiResult SendProfile(std::uint64_t hostId, std::string_view agent, std::string_view name,
                        std::string_view profile);

 private:
  Client& client_;
};

}  // namespace zt::apiclient
