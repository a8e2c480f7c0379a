// ProcessCredentials: credentials from a profile's credential_process, run as the AWS CLI runs it:
// the command line through /bin/sh -c, its standard output read as a JSON credentials document
// ({"Version": 1, "AccessKeyId", "SecretAccessKey", "SessionToken"?, "Expiration"?}). Its
// standard error goes to ours; its standard input is empty. It runs again for every fetch, so a
// CachedCredentials in front keeps its credentials until they near their Expiration (for good
// without one). Errors never quote the command or its output, which may hold secrets.
// Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/aws/credentials_provider.h"

namespace zt::aws {

// Bytes of output a credential process may write at most.
inline constexpr std::size_t kMaxProcessOutput = 1 << 20;

class ProcessCredentials : public CredentialsProvider {
 public:
  // source: names the credentials and begins every error; timeout: how long the command may run.
  ProcessCredentials(std::string command, std::string source, std::chrono::milliseconds timeout);
  Result<Credentials> Retrieve() override;

 private:
  const std::string command_;
  const std::string source_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace zt::aws
