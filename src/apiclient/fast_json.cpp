#include "apiclient/fast_json.h"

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

Json ToJson(const FastJson& v) {
  switch (v.e.type()) {
    case simdjson::dom::element_type::ARRAY: {
      Json out = Json::array();
      ForEachElement(v, [&out](const FastJson& item) { out.push_back(ToJson(item)); });
      return out;
    }
    case simdjson::dom::element_type::OBJECT: {
      Json out = Json::object();
      ForEachMember(v, [&out](std::string_view key, const FastJson& value) {
        out[std::string(key)] = ToJson(value);  // a repeated key: the last one stays
      });
      return out;
    }
    case simdjson::dom::element_type::INT64: {
      // A decoded Json holds what is not negative as unsigned.
      const std::int64_t i = std::int64_t(v.e);
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return i;
    }
    case simdjson::dom::element_type::UINT64:
      return std::uint64_t(v.e);
    case simdjson::dom::element_type::DOUBLE:
      return double(v.e);
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(v.e));
    case simdjson::dom::element_type::BOOL:
      return bool(v.e);
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

}  // namespace zt::apiclient
