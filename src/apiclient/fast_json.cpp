#include "apiclient/fast_json.h"

#include <algorithm>
#include <charconv>

namespace zt::apiclient {

namespace {

// Deeper documents are left to Parse, which refuses those beyond its own limit with its text.
constexpr std::size_t kFastMaxDepth = 512;

// A \u escape of a surrogate: Parse replaces a lone one by U+FFFD, where simdjson fails; such
// rare documents are left to Parse as a whole.
bool HasSurrogateEscape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 2)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}

}  // namespace

bool FastDocument::Read(std::string_view text) {
  if (HasSurrogateEscape(text)) return false;
  if (parser_.allocate(text.size(), kFastMaxDepth) != simdjson::SUCCESS) return false;
  // Invalid UTF-8, content after the value, numbers beyond 64 bits and every syntax error fail.
  return parser_.parse(text.data(), text.size()).get(root_) == simdjson::SUCCESS;
}

std::optional<std::int64_t> Int64Of(const FastJson& v) {
  std::int64_t i = 0;
  if (v.e.get_int64().get(i) != simdjson::SUCCESS) return std::nullopt;
  return i;
}

std::optional<std::uint64_t> Uint64Of(const FastJson& v) {
  std::uint64_t u = 0;
  if (v.e.get_uint64().get(u) != simdjson::SUCCESS) return std::nullopt;
  return u;
}

std::optional<FastJson> FastMembers::Find(const FastJson& obj, std::string_view key) {
  simdjson::dom::object o(obj.e);
  auto it = o.begin();
  if (it == o.end()) return std::nullopt;
  if (it.key().data() != object_) {
    object_ = it.key().data();
    members_.clear();
    for (; it != o.end(); ++it) members_.emplace_back(it.key(), it.value());
  }
  // From the end: a repeated key counts by its last occurrence.
  for (auto m = members_.rbegin(); m != members_.rend(); ++m) {
    if (m->first == key) return FastJson{m->second};
  }
  return std::nullopt;
}

namespace {

// A string as Json::dump writes it: quotes, backslashes and control characters escaped, the
// short escapes where there are, lower-case hex for the rest; other bytes as they are.
void AppendDumpedString(std::string& out, std::string_view s) {
  // The two-character escapes; any other control character is written as \u00xx.
  constexpr std::pair<char, char> kShortEscapes[] = {
      {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* plain = s.data();  // where the bytes not yet appended begin
  const char* const end = s.data() + s.size();
  for (const char* p = plain; p != end; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(plain, p - plain);
    plain = p + 1;
    const auto* e = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                 [c](const auto& x) { return x.first == char(c); });
    if (e != std::end(kShortEscapes)) {
      const char escaped[] = {'\\', e->second};
      out.append(escaped, sizeof escaped);
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, sizeof escaped);
    }
  }
  out.append(plain, end - plain);
  out += '"';
}

template <class T>
void AppendInteger(std::string& out, T v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The value as Json::dump writes the Json that Parse makes of it.
void AppendDumped(std::string& out, const FastJson& v) {
  switch (v.e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      out += '[';
      bool first = true;
      ForEachElement(v, [&](const FastJson& item) {
        if (!first) out += ',';
        first = false;
        AppendDumped(out, item);
      });
      out += ']';
      return;
    }
    case simdjson::dom::element_type::OBJECT: {
      // Members in key order; of a repeated key the last one, as the Json keeps it.
      struct Member {
        std::string_view key;
        std::size_t at;  // its place in the object
        FastJson value;
      };
      std::vector<Member> members;
      members.reserve(simdjson::dom::object(v.e).size());
      ForEachMember(v, [&](std::string_view key, const FastJson& value) {
        members.push_back({key, members.size(), value});
      });
      std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.key < b.key || (a.key == b.key && a.at < b.at);
      });
      out += '{';
      bool first = true;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
        if (!first) out += ',';
        first = false;
        AppendDumpedString(out, members[i].key);
        out += ':';
        AppendDumped(out, members[i].value);
      }
      out += '}';
      return;
    }
    case simdjson::dom::element_type::INT64:
      AppendInteger(out, std::int64_t(v.e));
      return;
    case simdjson::dom::element_type::UINT64:
      AppendInteger(out, std::uint64_t(v.e));
      return;
    case simdjson::dom::element_type::DOUBLE:
      out += Json(double(v.e)).dump();  // nlohmann's own shortest form
      return;
    case simdjson::dom::element_type::STRING:
      AppendDumpedString(out, std::string_view(v.e));
      return;
    case simdjson::dom::element_type::BOOL:
      out += bool(v.e) ? "true" : "false";
      return;
    case simdjson::dom::element_type::NULL_VALUE:
      out += "null";
      return;
  }
}

}  // namespace

KeptJson Keep(const FastJson& v) {
  std::string text;
  text.reserve(64);  // a tag, mostly, in one allocation
  AppendDumped(text, v);
  return KeptJson::OfDumped(std::move(text));
}

}  // namespace zt::apiclient
