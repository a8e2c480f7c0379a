// Credentials: an AWS access key pair, with the session token and expiry of temporary ones.
// Plain value; not synchronised. Never print the secret or the token.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zt::aws {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty for long-term keys
  // When temporary credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expires;
  std::string source;  // the source that supplied them, such as "environment" (safe to log)
};

}  // namespace zt::aws
