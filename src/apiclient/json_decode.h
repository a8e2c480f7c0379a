// Reading decoded JSON into typed values, leniently in the way the service's clients agree on.
//
// Object members the target does not know are ignored. A value of the wrong JSON type, or a
// number out of the target's range, leaves that target as it was; decoding goes on with the rest,
// and the first such problem becomes the error of the whole decoding. A null leaves scalars and
// records as they are and makes optional strings, lists and maps absent. A list is replaced by the
// decoded elements; an object adds its members to a map.
// Records provide `void DecodeInto(Decoder&, const Json&, Record&)` beside their type.
// A Decoder is used by one task at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/json_wire.h"
#include "platform/error/error.h"

namespace zt::apiclient {

class Decoder {
 public:
  // The first problem met so far, or no error.
  const Error& err() const { return err_; }

  // Notes that `v` does not fit the target `where` of type `type`, unless a problem was noted
  // already.
  void Mismatch(const Json& v, std::string_view where, std::string_view type);

  // True when `v` is an object to read a record of type `type` from; a value other than an
  // object or null is noted as a mismatch.
  bool ExpectObject(const Json& v, std::string_view type);

  // Reads the member `key` of the object `obj` into `out` when it is there.
  template <class T>
  void Field(const Json& obj, const char* key, T& out);

 private:
  Error err_;
};

void DecodeInto(Decoder& d, const Json& v, std::uint64_t& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::uint32_t& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::int64_t& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, double& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, bool& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::string& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::optional<std::string>& out, std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::map<std::string, std::string>& out,
                std::string_view where);
void DecodeInto(Decoder& d, const Json& v, std::optional<std::map<std::string, std::string>>& out,
                std::string_view where);
// Any JSON value, kept as it is.
void DecodeInto(Decoder& d, const Json& v, Json& out, std::string_view where);

// Records: DecodeInto(Decoder&, const Json&, Record&) found beside the record type.
template <class T>
requires requires(Decoder& d, const Json& v, T& out) { DecodeInto(d, v, out); }
void DecodeInto(Decoder& d, const Json& v, T& out, std::string_view) { DecodeInto(d, v, out); }

template <class T>
void DecodeInto(Decoder& d, const Json& v, std::optional<std::vector<T>>& out,
                std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_array()) {
    d.Mismatch(v, where, "list");
    return;
  }
  out.emplace();
  out->reserve(v.size());
  for (const Json& item : v) DecodeInto(d, item, out->emplace_back(), where);
}

template <class T>
void Decoder::Field(const Json& obj, const char* key, T& out) {
  if (auto it = obj.find(key); it != obj.end()) DecodeInto(*this, *it, out, key);
}

// Parses `text` and decodes it into `out`: the parse error, or the first decoding problem.
template <class T>
Error Unmarshal(std::string_view text, T& out) {
  auto [doc, err] = Parse(text);
  if (err) return err;
  Decoder d;
  DecodeInto(d, doc, out, "body");
  return d.err();
}

}  // namespace zt::apiclient
