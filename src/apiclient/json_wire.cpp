#include "apiclient/json_wire.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/text/text.h"

namespace zt::apiclient {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t SequenceLength(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(1, lo, hi) && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return cont(1, lo, hi) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Position of the first byte that does not start a UTF-8 sequence, or npos.
std::size_t FirstInvalid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t n = SequenceLength(s.substr(i));
    if (n == 0) return i;
    i += n;
  }
  return std::string_view::npos;
}

// The first number in the document that JSON cannot hold, if any.
const OrderedJson* FindNonFinite(const OrderedJson& doc) {
  if (doc.is_number_float()) {
    return std::isfinite(doc.get<double>()) ? nullptr : &doc;
  }
  if (doc.is_structured()) {
    for (const auto& item : doc) {
      if (const OrderedJson* bad = FindNonFinite(item)) return bad;
    }
  }
  return nullptr;
}

// The text with <, > and & written as unicode escapes. In JSON text these bytes only occur inside
// strings, so every one of them is replaced.
std::string EscapeHtml(std::string text) {
  std::size_t n = 0;
  for (char c : text) n += (c == '<' || c == '>' || c == '&');
  if (n == 0) return text;
  std::string out;
  out.reserve(text.size() + 5 * n);
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Whether arrays and objects nest deeper than kMaxDepth. Deeper documents are refused: copying,
// writing or destroying them recurses once per level.
constexpr int kMaxDepth = 1000;

bool TooDeep(std::string_view s) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The text with every \u escape of a lone surrogate (one that does not form a pair) replaced by
// \ufffd, as invalid UTF-8 is; none when there is nothing to replace.
std::optional<std::string> ReplaceLoneSurrogates(std::string_view s) {
  auto surrogateAt = [&](std::size_t i, unsigned lo, unsigned hi) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return false;
    unsigned v = 0;
    for (std::size_t k = i + 2; k < i + 6; k++) {
      const char c = s[k];
      const int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    return v >= lo && v <= hi;
  };
  std::optional<std::string> out;
  std::size_t copied = 0;
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
    } else if (c == '\\') {
      if (surrogateAt(i, 0xD800, 0xDBFF) && surrogateAt(i + 6, 0xDC00, 0xDFFF)) {
        i += 11;  // a pair
      } else if (surrogateAt(i, 0xD800, 0xDFFF)) {
        if (!out) out.emplace();
        out->append(s.substr(copied, i - copied)).append("\\ufffd");
        copied = i + 6;
        i += 5;
      } else {
        i++;  // the escaped character
      }
    }
  }
  if (out) out->append(s.substr(copied));
  return out;
}

bool IsBlank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

KeptJson::KeptJson(const Json& v) : text_(v.dump(-1, ' ', false, Json::error_handler_t::replace)) {}

KeptJson KeptJson::OfDumped(std::string text) {
  KeptJson k;
  k.text_ = std::move(text);
  return k;
}

zt::Result<std::string> Marshal(const OrderedJson& doc) {
  if (const OrderedJson* bad = FindNonFinite(doc)) {
    return {{}, Error("json: unsupported value: " + text::FormatFloat(bad->get<double>()))};
  }
  return {EscapeHtml(doc.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)), {}};
}

zt::Result<Json> Parse(std::string_view text) {
  if (IsBlank(text)) return {{}, Error("unexpected end of JSON input")};
  if (TooDeep(text)) {
    return {{}, Error("json: nesting deeper than " + std::to_string(kMaxDepth) + " levels")};
  }
  std::string scrubbed;
  if (FirstInvalid(text) != std::string_view::npos) {
    scrubbed = ScrubUtf8(text);
    text = scrubbed;
  }
  if (std::optional<std::string> fixed = ReplaceLoneSurrogates(text)) {
    scrubbed = std::move(*fixed);
    text = scrubbed;
  }
  try {
    // One JSON value is read; whatever follows it is left unread, as a stream decoder does (the
    // parse is not strict about the end).
    Json doc;
    nlohmann::detail::json_sax_dom_parser<Json> dom(doc, true);
    Json::sax_parse(text.data(), text.data() + text.size(), &dom,
                    nlohmann::detail::input_format_t::json, false);
    return {std::move(doc), {}};
  } catch (const Json::exception& e) {
    // Keep where and why; drop the library's "[json.exception.parse_error.101] " tag and the
    // "; last read: '...'" echo of the input, which can be megabytes long.
    std::string_view what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    what = what.substr(0, what.find("; last read: "));
    return {{}, Error(std::string(what))};
  }
}

OrderedJson JsonNumber(double v) {
  // 2^63 is exact as a double; integral values in [-2^63, 2^63) convert to int64 without loss.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (std::trunc(v) == v && v >= -kTwo63 && v < kTwo63) {
    return static_cast<std::int64_t>(v);
  }
  return v;
}

OrderedJson JsonBytes(std::string_view bytes) {
  constexpr std::size_t kChunk = 3 << 20;  // whole 3-byte groups, so only the last one pads
  std::size_t total = (bytes.size() + 2) / 3 * 4;
  std::string out(total + 1, '\0');  // room for the terminator EVP_EncodeBlock writes
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    std::size_t n = std::min(kChunk, bytes.size() - at);
    dst += EVP_EncodeBlock(dst, reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                           static_cast<int>(n));
  }
  out.resize(total);
  return out;
}

std::string ScrubUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t bad = FirstInvalid(text);
    if (bad == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, bad);
    out += kReplacement;
    text.remove_prefix(bad + 1);
  }
  return out;
}

}  // namespace zt::apiclient
