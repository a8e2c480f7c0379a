/*
 * Fetches instance metadata over HTTP and turns the role document found there into credentials.
 * Each Get obtains a session token, reusing the one it holds while that is fresh, and sends the
 * GET with it; both requests go through Send, which adds the base path and time limit and leaves
 * retries to SendWithRetries. ImdsCredentials makes two such calls, first for the role's name,
 * then for that role's document.
 */
#include "platform/aws/imds.h"

#include "platform/aws/credentials_json.h"

namespace zt::aws {
namespace {

constexpr int kTokenSeconds = 21600;

// With no error code kept, the status alone decides on a retry: 429 and 500 upwards are tried
// again, a 401 is not.
ApiError PlainError(const Response& resp) { return ApiError{resp.status, "", "", ""}; }

}  // namespace

ImdsClient::ImdsClient(ServiceEndpoint endpoint, std::shared_ptr<HttpSender> sender,
                       RetryPolicy retry, std::chrono::milliseconds timeout, Clock now)
    : endpoint_(std::move(endpoint)),
      sender_(std::move(sender)),
      retry_(std::move(retry)),
      timeout_(timeout),
      now_(std::move(now)) {}

Result<Response> ImdsClient::Send(const std::string& method, const std::string& path,
                                  Headers headers) {
  std::string base = endpoint_.path;
  // An endpoint path of "/" becomes empty, so the request path starts with "/latest/" and not
  // "//latest/".
  if (base.ends_with('/')) base.pop_back();
  auto build = [&]() -> Result<Request> {
    Request req{method, endpoint_.scheme, endpoint_.host, base + "/latest/" + path, "", headers,
                ""};
    req.timeout = timeout_;
    return {std::move(req), {}};
  };
  return SendWithRetries(*sender_, retry_, "instance metadata", build, PlainError);
}

Result<std::string> ImdsClient::Token() {
  // Read before the request, so a slow answer cannot stretch the token's use past its lifetime.
  const auto now = now_();
  if (!token_.empty() && now < tokenUntil_) return {token_, {}};
  auto [resp, err] =
      Send("PUT", "api/token",
           {{"X-aws-ec2-metadata-token-ttl-seconds", std::to_string(kTokenSeconds)}});
  if (err) return {{}, err};
  token_ = resp.body;
  tokenUntil_ = now + std::chrono::seconds(kTokenSeconds - 60);
  return {token_, {}};
}

Result<std::string> ImdsClient::Get(const std::string& path) {
  runtime::MutexLock lock(mu_);
  auto [token, err] = Token();
  if (err) return {{}, err};
  auto [resp, getErr] = Send("GET", path, {{"X-aws-ec2-metadata-token", token}});
  if (getErr) {
    token_.clear();  // an expired or refused token is not used again
    return {{}, getErr};
  }
  return {std::move(resp.body), {}};
}

Result<ServiceEndpoint> ImdsEndpoint(const Environment& env) {
  std::string url = env.Get("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  auto [ep, err] = ParseEndpointUrl(url.empty() ? "http://169.254.169.254" : url);
  if (err) return {{}, Error("instance metadata: " + err.message())};
  return {std::move(ep), {}};
}

Result<Credentials> ImdsCredentials::Retrieve() {
  const std::string base = "meta-data/iam/security-credentials/";
  auto [roles, err] = imds_->Get(base);
  if (err) return {{}, err};
  // Takes the first line; without a newline, find gives npos and substr returns the whole text.
  std::string role = roles.substr(0, roles.find('\n'));
  if (role.empty()) return {{}, Error("instance metadata: no instance profile role")};
  auto [doc, docErr] = imds_->Get(base + role);
  if (docErr) return {{}, docErr};
  auto [creds, parseErr] = ParseCredentialsJson(doc, "instance metadata");
  if (parseErr) return {{}, Error("instance metadata: " + parseErr.message())};
  return {std::move(creds), {}};
}

}  // namespace zt::aws
