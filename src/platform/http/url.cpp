#include "platform/http/url.h"

#include <cctype>

#include "platform/text/text.h"

namespace zt::http {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when every '%' in s starts an escape of two hex digits.
bool validEscapes(std::string_view s) {
  for (auto at = s.find('%'); at != std::string_view::npos; at = s.find('%', at + 1)) {
    if (at + 2 >= s.size() || hexValue(s[at + 1]) < 0 || hexValue(s[at + 2]) < 0) return false;
  }
  return true;
}

// Percent-decodes s; false on a malformed escape.
bool unescape(std::string_view s, std::string& out) {
  out.clear();
  if (!validEscapes(s)) return false;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return true;
}

bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Checks the host part of an authority; the reason on failure.
std::string checkHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort)) {
      return "invalid port " + text::Quote(colonPort) + " after host";
    }
    return "";
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort)) {
      return "invalid port " + text::Quote(colonPort) + " after host";
    }
  }
  for (char c : host) {
    if (c == ' ' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}' || c == '|' ||
        c == '\\' || c == '^' || c == '`') {
      return "invalid character " + text::Quote(std::string(1, c)) + " in host name";
    }
  }
  return "";
}

}  // namespace

Result<Url> Url::Parse(std::string_view text) {
  auto fail = [&](const std::string& why) {
    return Result<Url>{{}, Error("parse " + text::Quote(Redacted(text)) + ": " + why)};
  };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return fail("net/url: invalid control character in URL");
    }
  }
  Url u;
  u.raw = std::string(text);
  std::string_view rest = text.substr(0, text.find('#'));

  // Scheme: a letter, then letters, digits, "+", "-", "."; ended by ":".
  for (std::size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return fail("missing protocol scheme");
      for (char s : rest.substr(0, i)) u.scheme += static_cast<char>(std::tolower(s));
      rest = rest.substr(i + 1);
    }
    break;
  }

  auto q = rest.find('?');
  if (q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return {std::move(u), {}};
    }
    auto colon = rest.find(':');
    auto slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return fail("first path segment in URL cannot contain colon");
    }
  }

  if (rest.substr(0, 2) == "//" && rest.substr(0, 3) != "///") {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::string_view user = userinfo.substr(0, userinfo.find(':'));
      u.hasUser = true;
      if (!unescape(user, u.user)) return fail("net/url: invalid userinfo");
      if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
        u.hasPassword = true;
        if (!unescape(userinfo.substr(colon + 1), u.password)) {
          return fail("net/url: invalid userinfo");
        }
      }
    }
    if (std::string why = checkHost(authority); !why.empty()) return fail(why);
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  if (!validEscapes(rest)) {
    return fail("invalid URL escape " + text::Quote(rest.substr(rest.find('%'), 3)));
  }
  return {std::move(u), {}};
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    return std::string(
        h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(h.substr(0, h.rfind(':')));
}

std::string Url::Port() const {
  std::string_view h = host;
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos) return "";
  if (!h.empty() && h[0] == '[') {
    auto close = h.find(']');
    if (close == std::string_view::npos || close > colon) return "";
  }
  return std::string(h.substr(colon + 1));
}

std::string Url::RequestUri() const {
  std::string uri = path.empty() ? "/" : path;
  if (!rawQuery.empty()) uri += "?" + rawQuery;
  return uri;
}

std::string Redacted(std::string_view text) {
  std::string out(text);
  const std::size_t scheme = out.find("://");
  if (scheme == std::string::npos) return out;
  const std::size_t start = scheme + 3;
  const std::size_t end = std::min(out.find_first_of("/?#", start), out.size());
  const std::size_t at = out.rfind('@', end - 1);
  if (at == std::string::npos || at < start) return out;
  const std::size_t colon = out.find(':', start);
  if (colon >= at) return out;
  out.replace(colon + 1, at - colon - 1, "xxxxx");
  return out;
}

}  // namespace zt::http
