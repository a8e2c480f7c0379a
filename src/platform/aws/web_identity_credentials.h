// WebIdentityCredentials: temporary credentials of a role from STS AssumeRoleWithWebIdentity,
// presenting the token in a file (AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN and the optional
// AWS_ROLE_SESSION_NAME, or a profile's web_identity_token_file with role_arn and
// role_session_name). The call is not signed; the token file is read anew for every fetch, since
// its issuer rotates it. Thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/service_client.h"

namespace zt::aws {

class WebIdentityCredentials : public CredentialsProvider {
 public:
  // sts: an unsigned client of the STS endpoint; source: names the credentials and begins every
  // error ("web identity").
  WebIdentityCredentials(std::string tokenFile, std::string roleArn, std::string sessionName,
                         std::shared_ptr<ServiceClient> sts, std::string source);
  Result<Credentials> Retrieve() override;

 private:
  const std::string tokenFile_;
  const std::string roleArn_;
  const std::string sessionName_;
  const std::shared_ptr<ServiceClient> sts_;
  const std::string source_;
};

}  // namespace zt::aws
