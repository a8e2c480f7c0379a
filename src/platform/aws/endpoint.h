// Service endpoints: the regional endpoint of the region's partition
// (https://<prefix>.<region>.<partition DNS suffix>/), unless the environment overrides it as the
// AWS SDKs allow: AWS_ENDPOINT_URL_<SERVICE ID> (upper case, blanks as "_") first, then
// AWS_ENDPOINT_URL. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/aws/environment.h"
#include "platform/error/error.h"

namespace zt::aws {

struct ServiceEndpoint {
  std::string scheme;  // "https" or "http"
  std::string host;    // host[:port]
  std::string path;    // "/" or the path the URL gives

  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// Refuses a region that is not a plain DNS label (lower-case letters, digits and inner "-"), so
// that a region taken from outside input cannot send requests to another host:
// `invalid AWS region "..."`; an empty region is "missing AWS region".
Error CheckRegion(std::string_view region);

// Reads an endpoint URL: http or https, a host, an optional port and path; no user info, query or
// fragment.
// Errors: `invalid endpoint URL "..."` with the reason (a user and password in the URL show as
// "...").
Result<ServiceEndpoint> ParseEndpointUrl(std::string_view url);

// The endpoint of a service: serviceId as the SDKs name it ("DocDB", "SSM", "STS"), prefix the
// host name's first label ("rds", "ssm", "sts").
Result<ServiceEndpoint> ResolveEndpoint(const Environment& env, std::string_view serviceId,
                                        std::string_view prefix, std::string_view region);

}  // namespace zt::aws
