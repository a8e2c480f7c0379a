#include "platform/aws/session.h"

#include <strings.h>

#include "platform/aws/container_credentials.h"
#include "platform/aws/endpoint.h"
#include "platform/aws/imds.h"
#include "platform/aws/service_client.h"
#include "platform/aws/web_identity_credentials.h"

namespace zt::aws {
namespace {

// The instance metadata client, made on first need.
class LazyImds {
 public:
  LazyImds(const SessionOptions& o, const Session& s) : opts_(o), session_(s) {}

  Result<std::shared_ptr<ImdsClient>> Get() {
    if (client_) return {client_, {}};
    if (strcasecmp(opts_.env.Get("AWS_EC2_METADATA_DISABLED").c_str(), "true") == 0) {
      return {nullptr, Error("instance metadata disabled by AWS_EC2_METADATA_DISABLED")};
    }
    auto [ep, err] = ImdsEndpoint(opts_.env);
    if (err) return {nullptr, err};
    client_ = std::make_shared<ImdsClient>(ep, session_.sender, session_.retry,
                                           opts_.metadataTimeout, session_.now);
    return {client_, {}};
  }

 private:
  const SessionOptions& opts_;
  const Session& session_;
  std::shared_ptr<ImdsClient> client_;
};

Error ResolveRegion(Session& s, LazyImds& imds) {
  for (const char* var : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (s.region.empty()) s.region = s.env.Get(var);
  }
  if (s.region.empty()) s.region = s.profile.Get("region");
  if (!s.region.empty()) return {};
  auto [client, err] = imds.Get();
  std::string region;
  if (!err) {
    auto [r, getErr] = client->Get("meta-data/placement/region");
    err = getErr;
    region = r;
  }
  if (err) {
    return Error("missing AWS region: set AWS_REGION or a region in profile " + s.profile.name +
                 " (" + err.message() + ")");
  }
  s.region = region;
  return {};
}

// The source of credentials that applies, before caching.
Result<std::unique_ptr<CredentialsProvider>> CredentialSource(const SessionOptions& o,
                                                              const Session& s, LazyImds& imds) {
  const Environment& env = s.env;
  if (!env.Get("AWS_ACCESS_KEY_ID").empty() && !env.Get("AWS_SECRET_ACCESS_KEY").empty()) {
    return {std::make_unique<StaticCredentials>(
                Credentials{env.Get("AWS_ACCESS_KEY_ID"), env.Get("AWS_SECRET_ACCESS_KEY"),
                            env.Get("AWS_SESSION_TOKEN"), std::nullopt, "environment"}),
            {}};
  }
  if (!env.Get("AWS_WEB_IDENTITY_TOKEN_FILE").empty() && !env.Get("AWS_ROLE_ARN").empty()) {
    // STS AssumeRoleWithWebIdentity goes unsigned to the session's region.
    auto [ep, err] = ResolveEndpoint(env, "STS", "sts", s.region);
    if (err) return {nullptr, err};
    auto sts = std::make_shared<ServiceClient>(
        ServiceConfig{"sts", s.region, ep, nullptr, s.sender, s.retry, s.now});
    std::string session = env.Get("AWS_ROLE_SESSION_NAME");
    if (session.empty()) {
      session = "zt-aws-" +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(
                        (s.now ? s.now() : std::chrono::system_clock::now()).time_since_epoch())
                        .count());
    }
    return {std::make_unique<WebIdentityCredentials>(env.Get("AWS_WEB_IDENTITY_TOKEN_FILE"),
                                                     env.Get("AWS_ROLE_ARN"), session, sts),
            {}};
  }
  if (!s.profile.Get("aws_access_key_id").empty() &&
      !s.profile.Get("aws_secret_access_key").empty()) {
    return {std::make_unique<StaticCredentials>(Credentials{
                s.profile.Get("aws_access_key_id"), s.profile.Get("aws_secret_access_key"),
                s.profile.Get("aws_session_token"), std::nullopt, "profile " + s.profile.name}),
            {}};
  }
  auto [container, err] = ContainerSettingsFrom(env, o.containerBase);
  if (err) return {nullptr, err};
  if (container) {
    return {
        std::make_unique<ContainerCredentials>(*container, s.sender, s.retry, o.metadataTimeout),
        {}};
  }
  auto [client, imdsErr] = imds.Get();
  if (imdsErr) return {nullptr, Error("no AWS credentials found: " + imdsErr.message())};
  return {std::make_unique<ImdsCredentials>(client), {}};
}

}  // namespace

Result<Session> NewSession(SessionOptions options) {
  Session s;
  s.env = options.env;
  s.region = options.region;
  s.sender = options.sender ? options.sender : DefaultHttpSender();
  s.retry = options.retry;
  s.now = options.now ? options.now : [] { return std::chrono::system_clock::now(); };
  auto [profile, err] = LoadProfile(s.env);
  if (err) return {{}, err};
  s.profile = std::move(profile);

  LazyImds imds(options, s);
  if (Error regionErr = ResolveRegion(s, imds)) return {{}, regionErr};
  auto [source, sourceErr] = CredentialSource(options, s, imds);
  if (sourceErr) return {{}, sourceErr};
  s.credentials =
      std::make_shared<CachedCredentials>(std::move(source), options.refreshMargin, s.now);
  return {std::move(s), {}};
}

}  // namespace zt::aws
