// Signature Version 4 ("AWS4-HMAC-SHA256") for requests sent in headers: the query protocol's
// form-encoded POST, the JSON 1.1 protocol and the credential endpoints alike.
//
// Sign sets X-Amz-Date (and X-Amz-Security-Token for temporary credentials) and Authorization on
// the request; every header of the request at that moment is signed (a Host header is added from
// Request::host when missing). The path is normalised (dot segments and empty segments removed) and
// encoded once more, as AWS expects of every service but S3. Pure apart from the request it
// changes; thread-safe.
#pragma once

#include <chrono>
#include <string>

#include "platform/aws/credentials.h"
#include "platform/aws/request.h"

namespace zt::aws {

// The texts that went into one signature; the canonical request and the string to sign hold no
// secret, but the canonical request holds the session token.
struct SigningSteps {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string authorization;  // the Authorization header's value
};

SigningSteps Sign(Request& req, const Credentials& creds, const std::string& region,
                  const std::string& service, std::chrono::system_clock::time_point now);

// Lower-case hexadecimal SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

}  // namespace zt::aws
