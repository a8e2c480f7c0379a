// Temporary credentials of a role from STS (query protocol, version 2011-06-15): the client of the
// session's STS endpoint, the call that hands credentials out and the reading of its reply, and
// AssumeRole signed with other credentials, which a profile's role_arn asks for.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/aws/credentials_provider.h"
#include "platform/aws/service_client.h"
#include "platform/aws/session.h"

namespace zt::aws {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

// A client of STS in the session's region, at the endpoint ResolveEndpoint gives; its calls are
// signed with `signer`, or go unsigned without one (AssumeRoleWithWebIdentity).
Result<std::shared_ptr<ServiceClient>> StsClient(const Session& s,
                                                 std::shared_ptr<CredentialsProvider> signer);

// `given` unless it is empty, else a role session name made from the session's clock.
std::string RoleSessionName(const Session& s, const std::string& given);

// Calls an STS action that hands out role credentials (AssumeRole, AssumeRoleWithWebIdentity) and
// reads them from the reply; `source` names them, and every error begins with "<source>: ".
Result<Credentials> FetchRoleCredentials(ServiceClient& sts, const std::string& action,
                                         const QueryParams& params, const std::string& source);

struct AssumeRoleParams {
  std::string roleArn;
  std::string sessionName;
  std::string externalId;                       // empty: none
  std::optional<std::int64_t> durationSeconds;  // none: STS's default
};

// The credentials of AssumeRole. Thread-safe.
class AssumeRoleCredentials : public CredentialsProvider {
 public:
  // sts: a client signed with the credentials that assume the role.
  AssumeRoleCredentials(const AssumeRoleParams& role, std::shared_ptr<ServiceClient> sts,
                        std::string source);
  Result<Credentials> Retrieve() override;

 private:
  const QueryParams params_;
  const std::shared_ptr<ServiceClient> sts_;
  const std::string source_;
};

}  // namespace zt::aws
