/*
 * Finds the container credentials endpoint in the environment and fetches credentials from it.
 * ContainerSettingsFrom settles the URL and the token settings once and vets them; Retrieve then
 * settles the token, sends the GET with retries and parses the JSON reply. A token is checked for
 * line breaks on both paths, from the environment and from the file.
 */
#include "platform/aws/container_credentials.h"

#include <arpa/inet.h>

#include "platform/aws/credentials_json.h"
#include "platform/os/os.h"
#include "platform/text/text.h"

namespace zt::aws {
namespace {

// A loopback address (127.0.0.0/8, ::1, "localhost") or one of the container hosts.
bool AllowedPlainHost(const std::string& hostPort) {
  std::string host = hostPort;
  if (host.starts_with('[')) {
    // "[::1]:80" has its bracket at 4, so three characters from 1 on give "::1".
    host = host.substr(1, host.find(']') - 1);
  } else if (size_t colon = host.rfind(':'); colon != std::string::npos) {
    host.erase(colon);
  }
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127 || host == "169.254.170.2" || host == "169.254.170.23";
  }
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    in6_addr container{};
    inet_pton(AF_INET6, "fd00:ec2::23", &container);
    // Compares the parsed bytes, so another spelling of the same IPv6 address matches too.
    return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_ARE_ADDR_EQUAL(&v6, &container);
  }
  return host == "localhost";
}

// A header value must not be able to add header lines of its own.
Error CheckHeaderValue(const std::string& v) {
  if (v.find_first_of("\r\n") != std::string::npos) {
    return Error("container credentials: authorization token holds a line break");
  }
  return {};
}

}  // namespace

Result<std::optional<ContainerSettings>> ContainerSettingsFrom(const Environment& env,
                                                               const std::string& relativeBase) {
  ContainerSettings s;
  const std::string rel = env.Get("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  const std::string full = env.Get("AWS_CONTAINER_CREDENTIALS_FULL_URI");
  if (rel.empty() && full.empty()) return {std::nullopt, {}};
  // The relative URI wins when both are set. The added slash keeps its text in the path, where it
  // cannot run on from the host of relativeBase.
  auto [url, err] =
      ParseEndpointUrl(rel.empty() ? full : relativeBase + (rel.starts_with('/') ? "" : "/") + rel);
  if (err) return {{}, Error("container credentials: " + err.message())};
  // Applies to the full URI only: with a relative one the host comes from the caller's
  // relativeBase.
  if (rel.empty() && url.scheme == "http" && !AllowedPlainHost(url.host)) {
    return {{},
            Error("container credentials: refusing " + text::Quote(full) +
                  ": http is allowed only to a loopback or container host")};
  }
  s.url = std::move(url);
  s.authToken = env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  s.authTokenFile = env.Get("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
  if (Error err = CheckHeaderValue(s.authToken)) return {{}, err};
  return {std::move(s), {}};
}

ContainerCredentials::ContainerCredentials(ContainerSettings settings,
                                           std::shared_ptr<HttpSender> sender, RetryPolicy retry,
                                           std::chrono::milliseconds timeout)
    : settings_(std::move(settings)),
      sender_(std::move(sender)),
      retry_(std::move(retry)),
      timeout_(timeout) {}

Result<Credentials> ContainerCredentials::Retrieve() {
  // Worked out in a local for each call, as settings_ is const and the file's content may change
  // between calls.
  std::string token = settings_.authToken;
  if (!settings_.authTokenFile.empty()) {
    auto [content, readErr] = os::ReadFile(settings_.authTokenFile);
    if (readErr) {
      return {{}, Error("container credentials: cannot read the token: " + readErr.message())};
    }
    // Line breaks at the end go first, since CheckHeaderValue would refuse them: "abc\r\n" becomes
    // "abc", while a break inside the token is still an error.
    token = std::move(content);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (Error err = CheckHeaderValue(token)) return {{}, err};
  }
  // Captures token by reference, so token must stay unchanged until SendWithRetries returns. An
  // empty token sends no Authorization header at all.
  auto build = [&]() -> Result<Request> {
    Request req{"GET", settings_.url.scheme, settings_.url.host, settings_.url.path, "", {}, ""};
    if (!token.empty()) req.headers.emplace_back("Authorization", token);
    req.timeout = timeout_;
    return {std::move(req), {}};
  };
  auto [resp, err] =
      SendWithRetries(*sender_, retry_, "container credentials", build, ParseJsonError);
  if (err) return {{}, err};
  auto [creds, parseErr] = ParseCredentialsJson(resp.body, "container");
  if (parseErr) return {{}, Error("container credentials: " + parseErr.message())};
  return {std::move(creds), {}};
}

}  // namespace zt::aws
