// Reads the JSON credential documents of the container endpoint and the instance metadata
// service, {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}, and of a credential_process,
// {"Version": 1, "AccessKeyId", "SecretAccessKey", "SessionToken", "Expiration"}. Errors never
// quote the document. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/aws/credentials.h"
#include "platform/error/error.h"

namespace zt::aws {

// `source` names the source in the credentials. A document without both keys is an error.
Result<Credentials> ParseCredentialsJson(std::string_view body, const std::string& source);

// The same for a credential_process's document, whose Version must be 1.
Result<Credentials> ParseProcessCredentialsJson(std::string_view body, const std::string& source);

}  // namespace zt::aws
