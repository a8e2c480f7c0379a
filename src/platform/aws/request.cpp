/*
 * Looks up and edits headers without regard to case and joins a request's parts into its URL,
 * taking them as they stand, with no encoding.
 */
#include "platform/aws/request.h"

#include <strings.h>

#include <algorithm>

namespace zt::aws {
namespace {

bool SameName(const std::string& a, const std::string& b) {
  // strncasecmp compares at most a.size() characters, so without the size test "Host" would match
  // "Hostname".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HeaderValue(const Headers& headers, const std::string& name) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return SameName(h.first, name); });
  return it == headers.end() ? std::string() : it->second;
}

void SetHeader(Headers& headers, const std::string& name, std::string value) {
  // Clears every spelling of the name first, so one line of it remains.
  RemoveHeader(headers, name);
  headers.emplace_back(name, std::move(value));
}

void RemoveHeader(Headers& headers, const std::string& name) {
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
}

std::string Request::Url() const {
  std::string url = scheme + "://" + host + path;
  if (!query.empty()) url += "?" + query;
  return url;
}

}  // namespace zt::aws
