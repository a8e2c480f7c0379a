/*
 * Turns each host operation into one Client::makeRequest call: a path built from the host id, a
 * JSON body where there is one, and a sink where an answer is wanted. The sinks fill local
 * variables during that call, so results are moved out only after it returns. No state is kept
 * between calls.
 */
#include "apiclient/hosts.h"

#include <utility>

#include "apiclient/client.h"

namespace zt::apiclient {
namespace {

// hostPath(7, "/tags") gives "/hosts/7/tags".
std::string hostPath(std::uint64_t hostId, std::string_view rest = {}) {
  return "/hosts/" + std::to_string(hostId) + std::string(rest);
}

std::string credentialsPath(std::uint64_t hostId, std::string_view type) {
  return hostPath(hostId, "/credentials?type=") + std::string(type);
}

const Error kEmptyHostType("empty host type");

}  // namespace

ApiResultOf<std::vector<Host>> HostsService::List(const std::vector<QueryMap>& queries) {
  StringMap query;
  for (const QueryMap& m : queries) {
    // With {limit: 10} followed by {limit: 50}, only limit=50 is sent.
    for (const auto& [key, value] : m) query.insert_or_assign(key, value.text());
  }
  hostList list;
  // An empty object, so the GET carries the body {} rather than none.
  OrderedJson body = OrderedJson::object();
  auto [resp, err] = client_.makeRequest("GET", "/hosts", &query, &body, Into(list));
  // An absent list becomes an empty one, so only the error tells a failed call from no hosts.
  return {std::move(list.Data).value_or(std::vector<Host>{}), std::move(resp), std::move(err)};
}

ApiResult HostsService::Delete(std::uint64_t hostId) {
  return client_.makeRequest("DELETE", hostPath(hostId), nullptr, nullptr, {});
}

ApiResultOf<HostAgentsResponse> HostsService::RegisterMultiple(const HostAgentsRequest& request) {
  HostAgentsResponse out;
  OrderedJson body = ToJson(request);
  auto [resp, err] = client_.makeRequest("PUT", "/hosts?multi=true", nullptr, &body, Into(out));
  return {std::move(out), std::move(resp), std::move(err)};
}

ApiResultOf<std::optional<StringMap>> HostsService::GetCredentials(std::uint64_t hostId,
                                                                   std::string_view type) {
  if (type.empty()) return {std::nullopt, std::nullopt, kEmptyHostType};
  // Present from the start, so that only a JSON null, which resets the optional, comes back as
  // none.
  std::optional<StringMap> credentials = StringMap{};
  OrderedJson body = OrderedJson::object();
  auto [resp, err] =
      client_.makeRequest("GET", credentialsPath(hostId, type), nullptr, &body, Into(credentials));
  // A failed decoding can leave some entries behind; the caller gets an empty map instead.
  if (err) credentials = StringMap{};
  return {std::move(credentials), std::move(resp), std::move(err)};
}

ApiResult HostsService::SetCredentials(std::uint64_t hostId, std::string_view type,
                                       const StringMap& credentials) {
  if (type.empty()) return {std::nullopt, kEmptyHostType};
  OrderedJson body = ToJson(credentials);
  // Whatever comes back is read and dropped unseen: a service that echoes the stored map would
  // otherwise put credential values into the "unexpected payload" warning.
  const ResultSink discard = [](std::string_view) { return Error(); };
  return client_.makeRequest("PUT", credentialsPath(hostId, type), nullptr, &body, discard);
}

ApiResult HostsService::ReportVariables(std::uint64_t hostId, const StringMap& variables) {
  OrderedJson body = ToJson(variables);
  // With no sink, a body in the answer is logged as unexpected, unlike in SetCredentials.
  return client_.makeRequest("PUT", hostPath(hostId, "/variables"), nullptr, &body, {});
}

ApiResult HostsService::ModifyTags(std::uint64_t hostId, std::optional<std::vector<Tag>> additions,
                                   std::optional<std::vector<std::string>> removals) {
  OrderedJson body = ToJson(TagsPayload{std::move(additions), std::move(removals)});
  return client_.makeRequest("PUT", hostPath(hostId, "/tags"), nullptr, &body, {});
}

}  // namespace zt::apiclient
