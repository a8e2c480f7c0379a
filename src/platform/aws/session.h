// Session: what the clients of one AWS set-up share, found the way every AWS SDK finds it.
//
// Region chain (unless a region is given): AWS_REGION, AWS_DEFAULT_REGION, the profile's
// "region", the instance metadata service.
// Credential chain, first match wins: the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY,
// AWS_SESSION_TOKEN); web identity (AWS_WEB_IDENTITY_TOKEN_FILE and AWS_ROLE_ARN, optional
// AWS_ROLE_SESSION_NAME) through STS; the profile's role_arn, credential_process or keys (see
// profile_credentials.h); the container endpoint; the instance metadata service (unless
// AWS_EC2_METADATA_DISABLED is "true"). Which source applies is decided from the environment and
// the files when the session is made; temporary credentials are fetched on first use, cached, and
// fetched again shortly before they expire.
// Retries: the mode and attempts from AWS_RETRY_MODE and AWS_MAX_ATTEMPTS, else the profile's
// retry_mode (standard or adaptive; legacy reads as standard) and max_attempts, else those of the options; each service
// client keeps its own retry quota and rate limiter. The instance metadata and container endpoints
// keep the options' policy.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/environment.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/retry.h"
#include "platform/aws/shared_config.h"

namespace zt::aws {

struct SessionOptions {
  std::string region;  // empty: the region chain
  Environment env = Environment::Process();
  std::shared_ptr<HttpSender> sender;  // none: the process's default HTTP client of this moment
  RetryPolicy retry;  // the policy before the environment's and the profile's retry settings
  Clock now;  // none: the system clock
  // Temporary credentials are fetched again this long before they expire.
  std::chrono::milliseconds refreshMargin{300000};
  // Time limit of each request to the instance metadata service and the container endpoint.
  std::chrono::milliseconds metadataTimeout{1000};
  // How long a profile's credential_process may run.
  std::chrono::milliseconds credentialProcessTimeout{30000};
  // Base of AWS_CONTAINER_CREDENTIALS_RELATIVE_URI.
  std::string containerBase = "http://169.254.170.2";
};

// Immutable once made; thread-safe.
struct Session {
  Environment env;
  Profile profile;
  std::string region;
  std::shared_ptr<CredentialsProvider> credentials;
  std::shared_ptr<HttpSender> sender;
  RetryPolicy retry;
  Clock now;
};

// Errors: a profile or file that cannot be read, a retry setting that is not a mode or a number
// above 0 ("AWS_MAX_ATTEMPTS must be a whole number above 0, not \"x\""), a bad endpoint or
// container URL, no region ("missing AWS region" with what was tried), a profile whose credentials
// cannot work (see ProfileCredentials), no credential source.
Result<Session> NewSession(SessionOptions options);

}  // namespace zt::aws
