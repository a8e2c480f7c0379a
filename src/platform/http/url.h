// URLs as the rest of the system reads them: scheme://user:password@host:port/path?query.
//
// Parse follows the classic generic-syntax rules: the scheme is lower-cased; a text without "//"
// after the scheme is opaque ("localhost:1080" reads as scheme "localhost", opaque "1080"); the
// port is only checked to be digits (its range is the user's business). Errors read `parse
// "<text>": <reason>`, the text's password masked. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::http {

struct Url {
  std::string raw;     // the text it was parsed from
  std::string scheme;  // lower case
  std::string opaque;  // the part after "scheme:" when no "//" follows
  bool hasUser = false;
  std::string user;  // decoded
  bool hasPassword = false;
  std::string password;  // decoded
  std::string host;      // host or host:port, as written (IPv6 in brackets)
  std::string path;      // as written (escapes kept)
  std::string rawQuery;  // without "?"

  static Result<Url> Parse(std::string_view text);

  // The host without port and brackets.
  std::string Hostname() const;
  // The port, or empty.
  std::string Port() const;
  // The path and query as sent in a request line: "/" when the path is empty.
  std::string RequestUri() const;
};

// The text with the password of a "scheme://user:password@host" user part replaced by "xxxxx",
// for logs and reports; any other text unchanged. Works on text that does not parse too.
std::string Redacted(std::string_view text);

}  // namespace zt::http
