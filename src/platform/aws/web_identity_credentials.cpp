/*
 * Exchanges a token read from a file for role credentials, leaving the call, the reply and its
 * checks to FetchRoleCredentials. The object keeps the file's path and not its content, so every
 * Retrieve reads the file again and picks up a replaced token.
 */
#include "platform/aws/web_identity_credentials.h"

#include "platform/aws/sts_credentials.h"
#include "platform/os/os.h"

namespace zt::aws {

WebIdentityCredentials::WebIdentityCredentials(std::string tokenFile, std::string roleArn,
                                               std::string sessionName,
                                               std::shared_ptr<ServiceClient> sts,
                                               std::string source)
    : tokenFile_(std::move(tokenFile)),
      roleArn_(std::move(roleArn)),
      sessionName_(std::move(sessionName)),
      sts_(std::move(sts)),
      source_(std::move(source)) {}

Result<Credentials> WebIdentityCredentials::Retrieve() {
  auto [token, readErr] = os::ReadFile(tokenFile_);
  if (readErr) {
    // Prefixed here because this failure comes before FetchRoleCredentials, which adds the source
    // to its own errors.
    return {{}, Error(source_ + ": cannot read the token: " + readErr.message())};
  }
  return FetchRoleCredentials(
      *sts_, "AssumeRoleWithWebIdentity",
      {{"RoleArn", roleArn_}, {"RoleSessionName", sessionName_}, {"WebIdentityToken", token}},
      source_);
}

}  // namespace zt::aws
