#include "apiclient/fast_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>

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

// Text gathered on the stack and handed to a string in pieces: the many small appends of a
// serialisation cost less there than on the string.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { flush(); }

  void Put(char c) {
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = c;
  }
  void Put(std::string_view s) {
    if (s.size() > sizeof buf_ - n_) {
      flush();
      if (s.size() > sizeof buf_) {
        out_.append(s);
        return;
      }
    }
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
  }

 private:
  void flush() {
    out_.append(buf_, n_);
    n_ = 0;
  }

  std::string& out_;
  char buf_[256];
  std::size_t n_ = 0;
};

// A string as Json::dump writes it: quotes, backslashes and control characters escaped, the
// short escapes where there are, lower-case hex for the rest; other bytes as they are.
void PutDumpedString(Writer& w, std::string_view s) {
  // The two-character escapes; any other control character is written as \u00xx.
  constexpr std::pair<char, char> kShortEscapes[] = {
      {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  constexpr char kHex[] = "0123456789abcdef";
  w.Put('"');
  const char* plain = s.data();  // where the bytes not yet written begin
  const char* const end = s.data() + s.size();
  for (const char* p = plain; p != end; ++p) {
    const unsigned char c = *p;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    w.Put(std::string_view(plain, p - plain));
    plain = p + 1;
    const auto* e = std::find_if(std::begin(kShortEscapes), std::end(kShortEscapes),
                                 [c](const auto& x) { return x.first == char(c); });
    if (e != std::end(kShortEscapes)) {
      const char escaped[] = {'\\', e->second};
      w.Put(std::string_view(escaped, sizeof escaped));
    } else {
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xf]};
      w.Put(std::string_view(escaped, sizeof escaped));
    }
  }
  w.Put(std::string_view(plain, end - plain));
  w.Put('"');
}

template <class T>
void PutInteger(Writer& w, T v) {
  char buf[24];
  w.Put(std::string_view(buf, std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// The value as Json::dump writes the Json that Parse makes of it.
void PutDumped(Writer& w, const FastJson& v) {
  switch (v.e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      w.Put('[');
      bool first = true;
      ForEachElement(v, [&](const FastJson& item) {
        if (!first) w.Put(',');
        first = false;
        PutDumped(w, item);
      });
      w.Put(']');
      return;
    }
    case simdjson::dom::element_type::OBJECT: {
      // Members in key order; of a repeated key the last one, as the Json keeps it.
      struct Member {
        std::string_view key;
        std::size_t at;  // its place in the object
        FastJson value;
      };
      // On the stack for a small object such as a tag; a body of 4 MiB cannot hold as many
      // members as simdjson counts exactly (2^24 - 1).
      const std::size_t n = simdjson::dom::object(v.e).size();
      Member few[8];
      std::vector<Member> many(n > std::size(few) ? n : 0);
      Member* const members = n > std::size(few) ? many.data() : few;
      std::size_t count = 0;
      ForEachMember(v, [&](std::string_view key, const FastJson& value) {
        if (count < n) members[count] = {key, count, value};
        ++count;
      });
      std::sort(members, members + n, [](const Member& a, const Member& b) {
        return a.key < b.key || (a.key == b.key && a.at < b.at);
      });
      w.Put('{');
      bool first = true;
      for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 < n && members[i + 1].key == members[i].key) continue;
        if (!first) w.Put(',');
        first = false;
        PutDumpedString(w, members[i].key);
        w.Put(':');
        PutDumped(w, members[i].value);
      }
      w.Put('}');
      return;
    }
    case simdjson::dom::element_type::INT64:
      PutInteger(w, std::int64_t(v.e));
      return;
    case simdjson::dom::element_type::UINT64:
      PutInteger(w, std::uint64_t(v.e));
      return;
    case simdjson::dom::element_type::DOUBLE:
      w.Put(Json(double(v.e)).dump());  // nlohmann's own shortest form
      return;
    case simdjson::dom::element_type::STRING:
      PutDumpedString(w, std::string_view(v.e));
      return;
    case simdjson::dom::element_type::BOOL:
      w.Put(bool(v.e) ? "true" : "false");
      return;
    case simdjson::dom::element_type::NULL_VALUE:
      w.Put("null");
      return;
  }
}

}  // namespace

KeptJson Keep(const FastJson& v) {
  std::string text;
  {
    Writer w(text);
    PutDumped(w, v);
  }
  return KeptJson::OfDumped(std::move(text));
}

}  // namespace zt::apiclient
