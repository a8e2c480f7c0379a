/*
 * Builds a Session by filling it in stages that depend on one another. NewSession sets the
 * environment, sender, clock and base retry policy, loads the selected profile, applies the retry
 * settings, finds the region and last picks the source of credentials, which it wraps in a cache.
 * The helpers read the half-filled Session, so a stage moved earlier would see empty fields.
 * Region lookup and credential choice share one LazyImds, and so at most one metadata client. The
 * first stage that fails ends the build with its error.
 */
#include "platform/aws/session.h"

#include <strings.h>

#include <charconv>

#include "platform/aws/container_credentials.h"
#include "platform/aws/imds.h"
#include "platform/aws/profile_credentials.h"
#include "platform/aws/sts_credentials.h"
#include "platform/aws/web_identity_credentials.h"

namespace zt::aws {
namespace {

// The instance metadata client, made on first need.
class LazyImds {
 public:
  // Keeps references to both arguments, so it must not outlive them, and the session's sender and
  // clock must be set before Get is called.
  LazyImds(const SessionOptions& o, const Session& s) : opts_(o), session_(s) {}

  Result<std::shared_ptr<ImdsClient>> Get() {
    // Only a successfully made client is kept; after an error the next call runs the checks again.
    if (client_) return {client_, {}};
    if (strcasecmp(opts_.env.Get("AWS_EC2_METADATA_DISABLED").c_str(), "true") == 0) {
      return {nullptr, Error("instance metadata disabled by AWS_EC2_METADATA_DISABLED")};
    }
    auto [ep, err] = ImdsEndpoint(opts_.env);
    if (err) return {nullptr, err};
    client_ = std::make_shared<ImdsClient>(ep, session_.sender, opts_.retry, opts_.metadataTimeout,
                                           session_.now);
    return {client_, {}};
  }

 private:
  const SessionOptions& opts_;
  const Session& session_;
  std::shared_ptr<ImdsClient> client_;
};

Error ResolveRegion(Session& s, LazyImds& imds) {
  for (const char* var : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    // An empty variable counts as unset: with AWS_REGION empty and AWS_DEFAULT_REGION=eu-west-1
    // the region is eu-west-1. A region given in the options passes through untouched.
    if (s.region.empty()) s.region = s.env.Get(var);
  }
  if (s.region.empty()) s.region = s.profile.Get("region");
  if (!s.region.empty()) return {};
  // Asked last, because this is the only step of the chain that needs a network request.
  auto [client, err] = imds.Get();
  std::string region;
  if (!err) {
    auto [r, getErr] = client->Get("meta-data/placement/region");
    err = getErr;
    region = r;
  }
  // Covers both a client that could not be made and a failed request; the cause goes in brackets
  // after the advice.
  if (err) {
    return Error("missing AWS region: set AWS_REGION or a region in profile " + s.profile.name +
                 " (" + err.message() + ")");
  }
  s.region = region;
  return {};
}

// A retry setting from the environment variable, else from the profile's key; empty when neither
// sets it. `where` names the source that was used.
std::string retrySetting(const Session& s, const char* var, const char* key, std::string& where) {
  // A variable that is set wins even when its value is invalid: the caller then reports an error
  // naming the variable and does not fall back to the profile.
  if (std::string v = s.env.Get(var); !v.empty()) {
    where = var;
    return v;
  }
  where = std::string(key) + " of profile " + s.profile.name;
  return s.profile.Get(key);
}

// The retry mode and attempts from AWS_RETRY_MODE and AWS_MAX_ATTEMPTS, else the profile's
// retry_mode and max_attempts, else the given policy's.
Error ApplyRetrySettings(Session& s) {
  // Changes only the session's policy. The metadata and container clients are given the options'
  // policy, which stays as it was.
  std::string where;
  if (std::string mode = retrySetting(s, "AWS_RETRY_MODE", "retry_mode", where); !mode.empty()) {
    // "legacy", the default of older SDKs and of the AWS CLI's files, names each SDK's own former
    // rules; this client's are the standard ones.
    if (strcasecmp(mode.c_str(), "standard") == 0 || strcasecmp(mode.c_str(), "legacy") == 0) {
      s.retry.mode = RetryMode::kStandard;
    } else if (strcasecmp(mode.c_str(), "adaptive") == 0) {
      s.retry.mode = RetryMode::kAdaptive;
    } else {
      return Error(where + " must be standard, adaptive or legacy, not \"" + mode + "\"");
    }
  }
  if (std::string max = retrySetting(s, "AWS_MAX_ATTEMPTS", "max_attempts", where); !max.empty()) {
    int n = 0;
    const auto [end, ec] = std::from_chars(max.data(), max.data() + max.size(), n);
    // The end check rejects trailing text: "5x" parses as 5 but stops before the x. "0" fails n <
    // 1, and a number too large for int sets ec.
    if (ec != std::errc() || end != max.data() + max.size() || n < 1) {
      return Error(where + " must be a whole number above 0, not \"" + max + "\"");
    }
    s.retry.maxAttempts = n;
  }
  return {};
}

using Provider = std::unique_ptr<CredentialsProvider>;

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, with AWS_SESSION_TOKEN; none unless both are set.
Provider EnvironmentKeys(const Environment& env) {
  // With only one of the two keys set, the chain moves on to the next source instead of failing.
  if (env.Get("AWS_ACCESS_KEY_ID").empty() || env.Get("AWS_SECRET_ACCESS_KEY").empty()) {
    return nullptr;
  }
  return std::make_unique<StaticCredentials>(
      Credentials{env.Get("AWS_ACCESS_KEY_ID"), env.Get("AWS_SECRET_ACCESS_KEY"),
                  env.Get("AWS_SESSION_TOKEN"), std::nullopt, "environment"});
}

// The container endpoint; none when the environment names none.
Result<Provider> Container(const SessionOptions& o, const Session& s) {
  auto [settings, err] = ContainerSettingsFrom(s.env, o.containerBase);
  // A null provider without an error means that this source does not apply. CredentialSource then
  // tries the next one, while NamedSource turns it into an error, since the profile asked for this
  // source by name.
  if (err || !settings) return {nullptr, err};
  return {std::make_unique<ContainerCredentials>(*settings, s.sender, o.retry, o.metadataTimeout),
          {}};
}

// The source that a profile's credential_source names.
Result<Provider> NamedSource(const SessionOptions& o, const Session& s, LazyImds& imds,
                             const std::string& name) {
  // Complete keys in the environment come first in the chain: a profile is read only without them.
  if (name == "Environment") {
    return {nullptr, Error("AWS_ACCESS_KEY_ID or AWS_SECRET_ACCESS_KEY is not set")};
  }
  if (name == "EcsContainer") {
    auto [container, err] = Container(o, s);
    if (!err && !container) {
      err = Error(
          "neither AWS_CONTAINER_CREDENTIALS_RELATIVE_URI nor "
          "AWS_CONTAINER_CREDENTIALS_FULL_URI is set");
    }
    return {std::move(container), err};
  }
  if (name == "Ec2InstanceMetadata") {
    // The same client that the region lookup may already have made.
    auto [client, err] = imds.Get();
    if (err) return {nullptr, err};
    return {std::make_unique<ImdsCredentials>(client), {}};
  }
  return {nullptr, Error("not Environment, Ec2InstanceMetadata or EcsContainer")};
}

// The source of credentials that applies, before caching.
Result<Provider> CredentialSource(const SessionOptions& o, const Session& s,
                                  const SharedConfig& files, LazyImds& imds) {
  const Environment& env = s.env;
  // Each step returns a provider, returns an error that ends the chain, or falls through to the
  // next. The order of the steps is the precedence of the sources.
  if (Provider keys = EnvironmentKeys(env)) return {std::move(keys), {}};
  // Both variables are needed; with just one of them the profile is tried next.
  if (!env.Get("AWS_WEB_IDENTITY_TOKEN_FILE").empty() && !env.Get("AWS_ROLE_ARN").empty()) {
    auto [sts, err] = StsClient(s, nullptr);
    if (err) return {nullptr, err};
    return {std::make_unique<WebIdentityCredentials>(
                env.Get("AWS_WEB_IDENTITY_TOKEN_FILE"), env.Get("AWS_ROLE_ARN"),
                RoleSessionName(s, env.Get("AWS_ROLE_SESSION_NAME")), sts, "web identity"),
            {}};
  }
  // The callback holds references to this function's arguments, so it is valid only while they
  // live.
  const ProfileCredentialsSettings settings{
      files, o.refreshMargin, o.credentialProcessTimeout,
      [&](const std::string& name) { return NamedSource(o, s, imds, name); }};
  auto [fromProfile, profileErr] = ProfileCredentials(s, settings, s.profile);
  // A profile that is set up wrongly stops the chain here, so that its error is not hidden by
  // credentials from the container or the instance.
  if (profileErr || fromProfile) return {std::move(fromProfile), profileErr};
  auto [container, err] = Container(o, s);
  if (err || container) return {std::move(container), err};
  auto [client, imdsErr] = imds.Get();
  // The last source in the chain, so its failure is reported as having found no credentials at
  // all.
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
  // Loaded before the retry settings and the region, since both fall back to keys of the profile.
  auto [files, err] = SharedConfig::Load(s.env);
  if (err) return {{}, err};
  auto [profile, profileErr] = files.Selected(s.env);
  if (profileErr) return {{}, profileErr};
  s.profile = std::move(profile);
  if (Error retryErr = ApplyRetrySettings(s)) return {{}, retryErr};

  // Refers to s and options, so s may be moved out only after the last use of imds.
  LazyImds imds(options, s);
  if (Error regionErr = ResolveRegion(s, imds)) return {{}, regionErr};
  // Runs after the region and retry settings are final, because s is passed on to the STS and
  // profile code. s.credentials is still null at this point.
  auto [source, sourceErr] = CredentialSource(options, s, files, imds);
  if (sourceErr) return {{}, sourceErr};
  // The source is never null here: CredentialSource returns either a provider or an error.
  s.credentials =
      std::make_shared<CachedCredentials>(std::move(source), options.refreshMargin, s.now);
  return {std::move(s), {}};
}

}  // namespace zt::aws
