/*
 * Decides which scheme, host and path a service is reached at. ResolveEndpoint prefers a URL from
 * the environment, first the service's own and then the general one, and has ParseEndpointUrl
 * validate it; otherwise it builds an https host name from the service prefix, the region and the
 * partition's DNS suffix. CheckRegion guards that second path, where the region becomes part of
 * the host name.
 */
#include "platform/aws/endpoint.h"

#include <algorithm>
#include <cctype>

#include "platform/text/text.h"

namespace zt::aws {
namespace {

struct Partition {
  const char* regionPrefix;
  const char* dnsSuffix;
};

// Partitions other than "aws" by the prefix of their region names; "aws-us-gov" shares the
// commercial suffix.
constexpr Partition kPartitions[] = {
    {"cn-", "amazonaws.com.cn"},    {"us-iso-", "c2s.ic.gov"},      {"us-isob-", "sc2s.sgov.gov"},
    {"eu-isoe-", "cloud.adc-e.uk"}, {"us-isof-", "csp.hci.ic.gov"},
};

std::string DnsSuffix(std::string_view region) {
  // The dash that ends each prefix keeps "us-iso-" from matching a "us-isob-" region, so the order
  // of the table does not matter.
  for (const Partition& p : kPartitions) {
    if (region.starts_with(p.regionPrefix)) return p.dnsSuffix;
  }
  return "amazonaws.com";
}

bool HostChar(char c) {
  // The cast is needed because isalnum is undefined for negative char values.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

Error CheckRegion(std::string_view region) {
  if (region.empty()) return Error("missing AWS region");
  bool ok = region.front() != '-' && region.back() != '-';
  // Capitals, dots and slashes are refused, so a region stays a single label of the host name.
  for (char c : region) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  return ok ? Error() : Error("invalid AWS region " + text::Quote(region));
}

Result<ServiceEndpoint> ParseEndpointUrl(std::string_view url) {
  auto bad = [&](const char* why) {
    // A user and password before the host are not repeated in the error.
    std::string shown(url);
    if (size_t sep = shown.find("://"), at = shown.find('@');
        sep != std::string::npos && at != std::string::npos && sep < at) {
      shown.replace(sep + 3, at - sep - 3, "...");
    }
    return Result<ServiceEndpoint>{
        {}, Error("invalid endpoint URL " + text::Quote(shown) + ": " + why)};
  };
  ServiceEndpoint e;
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return bad("no scheme");
  e.scheme = text::AsciiLower(url.substr(0, sep));
  if (e.scheme != "http" && e.scheme != "https") return bad("scheme is not http or https");
  std::string_view rest = url.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string_view::npos) return bad("query or fragment given");
  // Without a slash the position is npos: the authority is then the whole rest, and the path
  // becomes "/".
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return bad("user info given");
  // host or [v6 address], either with an optional :port
  std::string_view host = authority, port;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("bad host");
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    // Only a port may follow the bracket: "[::1]:80" passes and "[::1]x" does not.
    if (!after.empty() && after[0] != ':') return bad("bad host");
    hasPort = !after.empty();
    if (hasPort) port = after.substr(1);
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    hasPort = true;
  }
  if (host.empty()) return bad("no host");
  if (!host.starts_with('[') && !std::all_of(host.begin(), host.end(), HostChar)) {
    return bad("bad host");
  }
  // A colon with nothing after it is an error. The length and digit tests come before stoi, which
  // then sees at most 99999 and can neither throw nor overflow.
  if (hasPort &&
      (port.empty() || port.size() > 5 ||
       !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
       std::stoi(std::string(port)) > 65535)) {
    return bad("bad port");
  }
  // Keeps the port and any brackets, so users of host who need the bare name must strip them.
  e.host = std::string(authority);
  e.path = std::string(path);
  return {std::move(e), {}};
}

Result<ServiceEndpoint> ResolveEndpoint(const Environment& env, std::string_view serviceId,
                                        std::string_view prefix, std::string_view region) {
  // "DocDB" gives AWS_ENDPOINT_URL_DOCDB; a space in the id would become an underscore.
  std::string var = "AWS_ENDPOINT_URL_";
  for (char c : serviceId) {
    var += c == ' ' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  std::string url = env.Get(var);
  // A variable that is set but empty counts as unset.
  if (url.empty()) url = env.Get("AWS_ENDPOINT_URL");
  if (!url.empty()) return ParseEndpointUrl(url);
  // Reached only without a URL from the environment, so such a URL works with any region, even an
  // empty one. Otherwise "rds" and "cn-north-1" give "rds.cn-north-1.amazonaws.com.cn".
  if (Error err = CheckRegion(region)) return {{}, err};
  return {
      ServiceEndpoint{
          "https", std::string(prefix) + "." + std::string(region) + "." + DnsSuffix(region), "/"},
      {}};
}

}  // namespace zt::aws
