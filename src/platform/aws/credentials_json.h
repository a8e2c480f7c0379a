// Reads the JSON credential documents of the container endpoint and the instance metadata
// service: {"AccessKeyId", "SecretAccessKey", "Token", "Expiration"}. Errors never quote the
// document. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/aws/credentials.h"
#include "platform/error/error.h"

namespace zt::aws {

// `source` names the source in the credentials. A document without both keys is an error.
Result<Credentials> ParseCredentialsJson(std::string_view body, const std::string& source);

}  // namespace zt::aws
