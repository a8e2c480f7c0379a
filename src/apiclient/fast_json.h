// FastJson: a JSON document read by simdjson, for the decoding of large answers (the host list)
// at a fraction of the cost of building a nlohmann document.
//
// It serves only documents it reads exactly as Parse (json_wire.h) does: valid UTF-8 without
// lone surrogate escapes, one value and nothing after it, not nested deeper than Parse allows,
// numbers that fit the 64-bit types. Anything else fails ReadFast, and the caller decodes the
// document the usual way, which gives every error text and lenient rule unchanged.
// Not thread-safe; values live as long as their document.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/json_wire.h"

namespace zt::apiclient {

// One value of a FastDocument.
struct FastJson {
  simdjson::dom::element e;
};

class FastDocument {
 public:
  // Reads `text`; false when it is not a document that this reader serves exactly (see above).
  bool Read(std::string_view text);
  FastJson Root() const { return {root_}; }

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::element root_;
};

// The primitives that the generic decoding of json_decode.h uses, for this value type.
inline bool IsNull(const FastJson& v) { return v.e.is_null(); }
inline bool IsObject(const FastJson& v) { return v.e.is_object(); }
inline bool IsArray(const FastJson& v) { return v.e.is_array(); }
inline bool IsString(const FastJson& v) { return v.e.is_string(); }
inline bool IsBool(const FastJson& v) { return v.e.is_bool(); }
inline bool IsNumber(const FastJson& v) { return v.e.is_number(); }
inline bool BoolOf(const FastJson& v) { return bool(v.e); }
inline double DoubleOf(const FastJson& v) { return double(v.e); }
inline std::string_view StringOf(const FastJson& v) { return std::string_view(v.e); }
std::optional<std::int64_t> Int64Of(const FastJson& v);
std::optional<std::uint64_t> Uint64Of(const FastJson& v);
inline std::size_t SizeOf(const FastJson& v) { return simdjson::dom::array(v.e).size(); }

// The member `key` of an object, the last one when the key repeats (as in a decoded Json). A
// record's fields are read one by one from the same object: the members of the object last asked
// about are kept in a list, so each lookup is a short scan of it.
class FastMembers {
 public:
  std::optional<FastJson> Find(const FastJson& obj, std::string_view key);

 private:
  // Where the object's first key lies in the document: no other object's key lies there.
  const char* object_ = nullptr;
  std::vector<std::pair<std::string_view, simdjson::dom::element>> members_;
};

template <class Fn>
void ForEachElement(const FastJson& arr, Fn&& fn) {
  for (simdjson::dom::element item : simdjson::dom::array(arr.e)) fn(FastJson{item});
}

template <class Fn>
void ForEachMember(const FastJson& obj, Fn&& fn) {
  for (simdjson::dom::key_value_pair m : simdjson::dom::object(obj.e)) fn(m.key, FastJson{m.value});
}

// The value kept as the text that a decoded Json of it dumps.
KeptJson Keep(const FastJson& v);

}  // namespace zt::apiclient
