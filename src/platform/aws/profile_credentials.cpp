/*
 * Builds the provider for a profile by walking through the profiles it names. Chain::Own picks the
 * kind of provider; for a role it calls Role, which calls Source, which may call Own on the next
 * profile, until a profile needs no other or an error ends the walk. The providers are nested on
 * the way back: a source is wrapped in a cache, given to an STS client, and that client to the
 * role's provider. A new Chain serves each walk, because visited_ must start empty.
 */
#include "platform/aws/profile_credentials.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "platform/aws/process_credentials.h"
#include "platform/aws/sts_credentials.h"
#include "platform/aws/web_identity_credentials.h"

namespace zt::aws {
namespace {

using Provider = std::unique_ptr<CredentialsProvider>;

// The profile's aws_access_key_id and aws_secret_access_key; none unless it has both.
Provider StaticKeys(const Profile& p) {
  // A null provider without an error means that the profile lacks a full pair of keys; Own passes
  // it on, while Source turns it into an error.
  if (p.Get("aws_access_key_id").empty() || p.Get("aws_secret_access_key").empty()) return nullptr;
  return std::make_unique<StaticCredentials>(
      Credentials{p.Get("aws_access_key_id"), p.Get("aws_secret_access_key"),
                  p.Get("aws_session_token"), std::nullopt, "profile " + p.name});
}

// duration_seconds: none when absent; an error unless a whole number of seconds above 0.
Result<std::optional<std::int64_t>> DurationSeconds(const Profile& p) {
  const std::string text = p.Get("duration_seconds");
  if (text.empty()) return {};
  std::int64_t seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // from_chars stops at the first character that does not fit, so "3600s" leaves end short of the
  // text and is refused. A number too large for 64 bits sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || seconds <= 0) {
    return {{},
            Error("profile " + p.name + ": duration_seconds \"" + text +
                  "\" is not a whole number of seconds")};
  }
  return {seconds, {}};
}

// Follows the profiles from the one the session selected.
class Chain {
 public:
  Chain(const Session& s, const ProfileCredentialsSettings& settings)
      : s_(s), settings_(settings) {}

  Result<Provider> Own(const Profile& p) {
    // Tested first, so a profile with both a role and keys assumes the role; its keys then serve
    // only if source_profile names the profile itself.
    if (!p.Get("role_arn").empty()) return Role(p);
    if (std::string command = p.Get("credential_process"); !command.empty()) {
      return {std::make_unique<ProcessCredentials>(
                  command, "credential_process (profile " + p.name + ")", settings_.processTimeout),
              {}};
    }
    return {StaticKeys(p), {}};
  }

 private:
  Result<Provider> Role(const Profile& p) {
    const std::string roleArn = p.Get("role_arn");
    const std::string sessionName = RoleSessionName(s_, p.Get("role_session_name"));
    // Web identity applies only when neither source is named; with either one set,
    // web_identity_token_file is not read.
    if (p.Get("source_profile").empty() && p.Get("credential_source").empty()) {
      const std::string tokenFile = p.Get("web_identity_token_file");
      if (tokenFile.empty()) {
        return {nullptr, Error("profile " + p.name +
                               ": role_arn without source_profile, credential_source or "
                               "web_identity_token_file")};
      }
      auto [sts, err] = StsClient(s_, nullptr);
      if (err) return {nullptr, err};
      return {std::make_unique<WebIdentityCredentials>(tokenFile, roleArn, sessionName, sts,
                                                       "web identity (profile " + p.name + ")"),
              {}};
    }
    // Checked before Source, so a bad duration is reported before any other profile is looked up.
    auto [duration, durationErr] = DurationSeconds(p);
    if (durationErr) return {nullptr, durationErr};
    auto [source, err] = Source(p);
    if (err) return {nullptr, err};
    auto [sts, stsErr] = StsClient(s_, std::move(source));
    if (stsErr) return {nullptr, stsErr};
    return {std::make_unique<AssumeRoleCredentials>(
                AssumeRoleParams{roleArn, sessionName, p.Get("external_id"), duration}, sts,
                "assume role (profile " + p.name + ")"),
            {}};
  }

  // The cached credentials that assume the role of p.
  Result<Provider> Source(const Profile& p) {
    const std::string where = "profile " + p.name + ": ";
    const std::string sourceName = p.Get("source_profile");
    const std::string named = p.Get("credential_source");
    if (!sourceName.empty() && !named.empty()) {
      return {nullptr, Error(where + "both source_profile and credential_source are set")};
    }
    Provider source;
    if (!named.empty()) {
      auto [provider, err] = settings_.credentialSource(named);
      if (err) return {nullptr, Error(where + "credential_source " + named + ": " + err.message())};
      source = std::move(provider);
    } else if (sourceName == p.name) {
      // Calling Own here would lead back through Role to this same branch without end, so the keys
      // are read directly.
      source = StaticKeys(p);  // a profile may assume its role with its own keys
    } else {
      // Added before the search, so the list covers the current profile too. For a -> b -> a: at a
      // the list is [a] and b is not in it; at b it is [a, b], a is found, and the text becomes "a
      // -> b -> a".
      visited_.push_back(p.name);
      if (std::find(visited_.begin(), visited_.end(), sourceName) != visited_.end()) {
        std::string loop;
        for (const std::string& name : visited_) loop += name + " -> ";
        return {nullptr, Error(where + "source_profile loop: " + loop + sourceName)};
      }
      std::optional<Profile> next = settings_.files.Find(sourceName);
      if (!next)
        return {nullptr, Error(where + "source_profile " + sourceName + " does not exist")};
      auto [own, err] = Own(*next);
      // An error from further down the chain is returned as it is, without this profile's name in
      // front.
      if (err) return {nullptr, err};
      source = std::move(own);
    }
    if (!source) {
      return {nullptr, Error(where + "source_profile " + sourceName + " has no credentials")};
    }
    // The cache sits below the role, so a new AssumeRole call can reuse the source credentials.
    // The provider that Own returns for the role itself is not cached here.
    return {std::make_unique<CachedCredentials>(std::move(source), settings_.refreshMargin, s_.now),
            {}};
  }

  // Both references must outlive the Chain, which lasts only for the ProfileCredentials call.
  const Session& s_;
  const ProfileCredentialsSettings& settings_;
  std::vector<std::string> visited_;  // the profiles whose source_profile led here, in order
};

}  // namespace

Result<std::unique_ptr<CredentialsProvider>> ProfileCredentials(
    const Session& s, const ProfileCredentialsSettings& settings, const Profile& profile) {
  return Chain(s, settings).Own(profile);
}

}  // namespace zt::aws
