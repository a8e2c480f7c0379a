/*
 * Builds checked requests and reads response bodies through the BodySource they hold. A Body
 * without a source behaves as an empty one, giving the end at once.
 */
#include "platform/http/message.h"

#include <algorithm>
#include <cctype>

#include "platform/text/text.h"

namespace zt::http {

Result<Request> NewRequest(std::string method, std::string_view url, std::string body) {
  // all_of is true for an empty string, hence the separate test.
  bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
  if (!token) return {{}, Error("net/http: invalid method " + text::Quote(method))};
  auto [u, err] = Url::Parse(url);
  if (err) return {{}, err};
  Request r;
  r.method = std::move(method);
  r.url = std::move(u);
  r.body = std::move(body);
  return {std::move(r), {}};
}

net::IoResult Body::Read(char* buf, std::size_t len) {
  if (!src_) return {0, net::EOFError(), false};
  return src_->Read(buf, len);
}

Result<std::string> Body::ReadAll(std::size_t limit) {
  std::string out;
  if (!src_) return {std::move(out), {}};
  // With a limit of 10 and 4 bytes read, the next read asks for at most 7; an eleventh byte proves
  // the body too long, while exactly 10 followed by the end is accepted.
  for (;;) {
    // One byte more than the limit allows tells a body over it.
    net::IoResult r = src_->ReadAppend(out, limit - out.size() + 1);
    if (out.size() > limit) return {{}, Error("response body " + os::OverLimit(limit))};
    if (r.err) {
      if (net::IsEOF(r.err)) return {std::move(out), {}};
      // The bytes read before the failure come back with the error.
      return {std::move(out), r.err};
    }
  }
}

}  // namespace zt::http
