// Signature Version 4 over requests of any method, path, query and headers: the input's lines are
// the method, the path, the query and then one "Name: value" header each. With it the percent
// encoding that signing and the query protocol use.
// Invariants: signing again gives the same canonical request; the canonical path is "/" and
// encoded segments; a canonical query is its own canonical form; encoding decodes back.
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "check.h"
#include "platform/aws/sigv4.h"
#include "platform/aws/uri_encode.h"
#include "platform/text/text.h"

namespace {

using namespace zt;
using fuzz::Check;

// The lines of a canonical request: method, path, query, then the headers.
std::vector<std::string_view> CanonicalLines(const aws::SigningSteps& steps) {
  return text::Split(steps.canonicalRequest, '\n');
}

bool IsEncodedPath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' ||
        c == '~' || c == '/') {
      continue;
    }
    if (c != '%' || i + 2 >= path.size() ||
        !std::isxdigit(static_cast<unsigned char>(path[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
      return false;
    }
    i += 2;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::Text(data, size);
  Check(aws::UriDecode(aws::UriEncode(in)) == in, "an encoded text decodes to itself");
  Check(aws::UriDecode(aws::UriEncode(in, true)) == in, "an encoded path decodes to itself");

  const std::vector<std::string_view> lines = text::Split(in, '\n');
  const auto line = [&](std::size_t i) {
    return std::string(i < lines.size() ? lines[i] : std::string_view());
  };
  aws::Request req{line(0), "https", "rds.us-east-1.amazonaws.com", line(1), line(2), {}, ""};
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    req.headers.emplace_back(lines[i].substr(0, colon),
                             colon == std::string_view::npos ? "" : lines[i].substr(colon + 1));
  }
  const aws::Credentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG", "token", std::nullopt,
                               "fuzz"};
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

  const aws::SigningSteps first = aws::Sign(req, creds, "us-east-1", "rds", now);
  const aws::SigningSteps again = aws::Sign(req, creds, "us-east-1", "rds", now);
  Check(first.canonicalRequest == again.canonicalRequest, "signing again signs the same request");
  const std::vector<std::string_view> canonical = CanonicalLines(first);
  Check(canonical.size() >= 6, "a canonical request has all its lines");
  Check(IsEncodedPath(canonical[1]), "a canonical path is \"/\" and encoded segments");

  req.query = std::string(canonical[2]);
  const aws::SigningSteps requery = aws::Sign(req, creds, "us-east-1", "rds", now);
  Check(CanonicalLines(requery)[2] == canonical[2], "a canonical query is its own canonical form");
  return 0;
}
