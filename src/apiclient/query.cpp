/*
 * Walks the sorted map once, appending every key and value to one string and escaping them byte by
 * byte.
 */
#include "apiclient/query.h"

namespace zt::apiclient {
namespace {

void appendEscaped(std::string& out, const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : s) {
    // Unsigned, so that the byte 0xC3 gives the indexes 12 and 3 ("%C3") where a signed char would
    // give a negative one.
    auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '.' || b == '~') {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
}

}  // namespace

std::string buildQueryString(const StringMap& query) {
  std::string out;
  for (const auto& [key, value] : query) {
    out += out.empty() ? '?' : '&';
    appendEscaped(out, key);
    out += '=';
    appendEscaped(out, value);
  }
  return out;
}

}  // namespace zt::apiclient
