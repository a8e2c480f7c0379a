// The hosts resource: listing, registration, deletion, credentials, variables and tags.
// A handle of its Client (see client.h), which owns it; thread-safe like the client.
#pragma once

#include <concepts>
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

// A value of a host-list query, kept in its default text form: a string as it is, an integer
// in decimal, a bool as "true" or "false".
class QueryValue {
 public:
  QueryValue(std::string s) : text_(std::move(s)) {}
  QueryValue(const char* s) : text_(s) {}
  QueryValue(bool b) : text_(b ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool>) QueryValue(T v) : text_(std::to_string(v)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using QueryMap = std::map<std::string, QueryValue>;

class HostsService {
 public:
  explicit HostsService(Client& client) : client_(client) {}

  // GET /hosts with the query maps merged in order (a later value of a key wins): the hosts the
  // service lists, empty when it lists none.
  ApiResultOf<std::vector<Host>> List(const std::vector<QueryMap>& queries);

  // DELETE /hosts/<host>.
  ApiResult Delete(std::uint64_t hostId);

  // PUT /hosts?multi=true: registers several hosts with their agents. The response record comes
  // back also when the call fails (then empty or partly filled).
  ApiResultOf<HostAgentsResponse> RegisterMultiple(const HostAgentsRequest& request);

  // GET /hosts/<host>/credentials?type=<type>: the host's credentials of that type; an empty
  // map when the call fails, none when the service answers null. An empty type fails at once
  // with "empty host type".
  ApiResultOf<std::optional<StringMap>> GetCredentials(std::uint64_t hostId, std::string_view type);

  // PUT /hosts/<host>/credentials?type=<type>. An empty type fails at once with "empty host type".
  ApiResult SetCredentials(std::uint64_t hostId, std::string_view type,
                           const StringMap& credentials);

  // PUT /hosts/<host>/variables with the map of variable name to value.
  ApiResult ReportVariables(std::uint64_t hostId, const StringMap& variables);

  // PUT /hosts/<host>/tags: sets the additions and removes the keys in removals ("*" for all).
  ApiResult ModifyTags(std::uint64_t hostId, std::optional<std::vector<Tag>> additions,
                       std::optional<std::vector<std::string>> removals);

 private:
  Client& client_;
};

}  // namespace zt::apiclient
