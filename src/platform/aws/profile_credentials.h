// The credentials that a profile of the shared files provides, read as the AWS SDKs read them;
// the first of these that the profile has wins:
// - role_arn: the role, from STS AssumeRole signed with the credentials of source_profile (that
//   profile's own by these same rules; a profile that names itself gives its static keys) or of
//   credential_source ("Environment", "Ec2InstanceMetadata" or "EcsContainer"), with
//   role_session_name (else one is made up), external_id and duration_seconds; or, with neither,
//   from AssumeRoleWithWebIdentity presenting the token in web_identity_token_file;
// - credential_process: the credentials the command prints (ProcessCredentials);
// - aws_access_key_id and aws_secret_access_key, with aws_session_token.
// The credentials a role is assumed with are cached and fetched again shortly before they expire.
// Which sources apply is decided here, from the files; every credential is fetched on first use.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/session.h"
#include "platform/aws/shared_config.h"

namespace zt::aws {

struct ProfileCredentialsSettings {
  const SharedConfig& files;                 // where source_profile names are looked up
  std::chrono::milliseconds refreshMargin;   // of the cached credentials a role is assumed with
  std::chrono::milliseconds processTimeout;  // how long a credential_process may run
  // The provider that a credential_source value names; an error for a value that names none, or
  // a source that is not available.
  std::function<Result<std::unique_ptr<CredentialsProvider>>(const std::string& name)>
      credentialSource;
};

// The provider of the profile's credentials, for the session's region, HTTP sender, retries and
// clock; none when the profile has no role_arn, credential_process or keys. Errors name the
// profile: role_arn without source_profile, credential_source or web_identity_token_file, or with
// both of the first two; a source_profile that does not exist, has no credentials or leads back
// to a profile of the chain ("profile b: source_profile loop: a -> b -> a"); a credential_source
// that is unknown or not available; a duration_seconds that is not a whole number of seconds.
Result<std::unique_ptr<CredentialsProvider>> ProfileCredentials(
    const Session& s, const ProfileCredentialsSettings& settings, const Profile& profile);

}  // namespace zt::aws
