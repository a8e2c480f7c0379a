/*
 * Sends a parameter query as a JSON body through a shared ServiceClient and hands the reply body
 * to ParseGetParametersByPath. NewSsmClient has to build the session first, because its
 * environment and region choose the endpoint and its credentials, sender, retry and clock fill the
 * service configuration. A call fetches a single page; the caller passes the returned NextToken
 * back in for the next one.
 */
#include "platform/aws/ssm_client.h"

#include <nlohmann/json.hpp>

#include "platform/aws/endpoint.h"
#include "platform/aws/ssm_reply.h"

namespace zt::aws {

Result<GetParametersByPathOutput> SsmClient::GetParametersByPath(
    const GetParametersByPathInput& in) {
  nlohmann::json body = {{"Path", in.Path}, {"WithDecryption", in.WithDecryption}};
  // An absent token is left out of the body rather than sent as null.
  if (in.NextToken) body["NextToken"] = *in.NextToken;
  const std::string action = "GetParametersByPath";
  // A path that is no valid UTF-8 is sent with U+FFFD in place of the bad bytes (and refused).
  auto [resp, err] = service_->CallJson(
      "AmazonSSM", action, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  if (err) return {{}, err};
  auto [out, parseErr] = ParseGetParametersByPath(resp.body);
  // Parse errors gain the action name here; a call error above is passed on unchanged.
  if (parseErr) return {{}, Error(action + ": " + parseErr.message())};
  return {std::move(out), {}};
}

Result<std::unique_ptr<SsmClient>> NewSsmClient(SessionOptions options) {
  auto [session, err] = NewSession(std::move(options));
  if (err) return {nullptr, err};
  auto [ep, epErr] = ResolveEndpoint(session.env, "SSM", "ssm", session.region);
  if (epErr) return {nullptr, epErr};
  auto service = std::make_shared<ServiceClient>(ServiceConfig{
      "ssm", session.region, ep, session.credentials, session.sender, session.retry, session.now});
  return {std::make_unique<SsmClient>(std::move(service)), {}};
}

}  // namespace zt::aws
