/*
 * Turns one service action into a signed POST and hands it to the retry loop. CallQuery and
 * CallJson differ in how they shape the body and headers and in which error parser they pass on;
 * both end in Call. Call supplies a build function that SendWithRetries runs for each attempt, and
 * masks the signing secrets in the error that comes out.
 */
#include "platform/aws/service_client.h"

#include <string>
#include <vector>

#include "platform/aws/sigv4.h"
#include "platform/aws/uri_encode.h"

namespace zt::aws {
namespace {

// The error with every occurrence of the signing secrets masked: some services quote the
// canonical request, session token included, when a signature does not match.
Error masked(const Error& err, const std::vector<std::string>& secrets) {
  std::string text = err.message();
  for (const std::string& secret : secrets) {
    // An empty secret, such as the session token of long-lived keys, matches at every position, so
    // the loop below would insert masks without end.
    if (secret.empty()) continue;
    for (std::size_t at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text == err.message() ? err : Error(text);
}

}  // namespace

ServiceClient::ServiceClient(ServiceConfig config)
    : cfg_([&config] {
        // cfg_ is const, so the client's own retry state has to be put in place before the member
        // is initialised.
        config.retry = ForClient(std::move(config.retry));
        return std::move(config);
      }()) {}

Result<Response> ServiceClient::CallQuery(
    const std::string& action, const std::string& version,
    const std::vector<std::pair<std::string, std::string>>& params) {
  std::string body = "Action=" + UriEncode(action) + "&Version=" + UriEncode(version);
  for (const auto& [name, value] : params) body += "&" + UriEncode(name) + "=" + UriEncode(value);
  return Call(action, {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}}, body,
              ParseXmlError);
}

Result<Response> ServiceClient::CallJson(const std::string& targetPrefix, const std::string& action,
                                         std::string body) {
  return Call(action,
              {{"Content-Type", "application/x-amz-json-1.1"},
               {"X-Amz-Target", targetPrefix + "." + action}},
              body, ParseJsonError);
}

Result<Response> ServiceClient::Call(const std::string& action, const Headers& headers,
                                     const std::string& body, ErrorReader readError) {
  // Credentials may change between attempts, and the final error may quote an earlier set, so
  // secrets are gathered from each signing rather than the last.
  std::vector<std::string> secrets;  // of every signing of this call
  auto build = [&]() -> Result<Request> {
    Request req{"POST", cfg_.endpoint.scheme, cfg_.endpoint.host, cfg_.endpoint.path, "", headers,
                body};
    if (cfg_.credentials) {
      // Retrieved inside build, so a retry picks up refreshed credentials; a failure here ends the
      // call without further attempts.
      auto [creds, err] = cfg_.credentials->Retrieve();
      if (err) return {{}, Error("failed to retrieve credentials: " + err.message())};
      Sign(req, creds, cfg_.region, cfg_.signingName,
           cfg_.now ? cfg_.now() : std::chrono::system_clock::now());
      secrets.push_back(creds.secretAccessKey);
      secrets.push_back(creds.sessionToken);
    }
    return {std::move(req), {}};
  };
  Result<Response> out = SendWithRetries(*cfg_.sender, cfg_.retry, action, build, readError);
  if (out.err) out.err = masked(out.err, secrets);
  return out;
}

}  // namespace zt::aws
