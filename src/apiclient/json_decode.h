// Reading decoded JSON into typed values, leniently in the way the service's clients agree on.
//
// Object members the target does not know are ignored. A value of the wrong JSON type, or a
// number out of the target's range, leaves that target as it was; decoding goes on with the rest,
// and the first such problem becomes the error of the whole decoding. A null leaves scalars and
// records as they are and makes optional strings, lists and maps absent. A list is replaced by the
// decoded elements; an object adds its members to a map.
//
// The decoding is written once for any value type V that provides the primitives below (IsNull,
// StringOf, ForEachMember, ...): a decoded Json, or a FastJson (fast_json.h), which
// serves the common case of a document without problems and gives up at the first one.
// Records provide `template <class V> void DecodeInto(Decoder&, const V&, Record&)` beside their
// type, instantiated for both. A Decoder is used by one task at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apiclient/fast_json.h"
#include "apiclient/json_wire.h"
#include "platform/error/error.h"

namespace zt::apiclient {

// The primitives of a decoded Json.
inline bool IsNull(const Json& v) { return v.is_null(); }
inline bool IsObject(const Json& v) { return v.is_object(); }
inline bool IsArray(const Json& v) { return v.is_array(); }
inline bool IsString(const Json& v) { return v.is_string(); }
inline bool IsBool(const Json& v) { return v.is_boolean(); }
inline bool IsNumber(const Json& v) { return v.is_number(); }
inline bool BoolOf(const Json& v) { return v.get<bool>(); }
inline double DoubleOf(const Json& v) { return v.get<double>(); }
inline const std::string& StringOf(const Json& v) { return v.get_ref<const std::string&>(); }
std::optional<std::int64_t> Int64Of(const Json& v);
std::optional<std::uint64_t> Uint64Of(const Json& v);
inline std::size_t SizeOf(const Json& v) { return v.size(); }
template <class Fn>
void ForEachElement(const Json& arr, Fn&& fn) {
  for (const Json& item : arr) fn(item);
}
template <class Fn>
void ForEachMember(const Json& obj, Fn&& fn) {
  for (const auto& [key, value] : obj.items()) fn(std::string_view(key), value);
}

class Decoder {
 public:
  // The first problem met so far, or no error.
  const Error& err() const { return err_; }

  // Notes that `v` does not fit the target `where` of type `type`, unless a problem was noted
  // already. A FastJson only notes that there is a problem: its document is decoded again as a
  // Json, which names it.
  void Mismatch(const Json& v, std::string_view where, std::string_view type);
  void Mismatch(const FastJson&, std::string_view, std::string_view) {
    if (!err_) err_ = Error("json: a value does not fit its target");
  }

  // True when `v` is an object to read a record of type `type` from; a value other than an
  // object or null is noted as a mismatch.
  template <class V>
  bool ExpectObject(const V& v, std::string_view type) {
    if (IsObject(v)) return true;
    if (!IsNull(v)) Mismatch(v, type, type);
    return false;
  }

  // Reads the member `key` of the object `obj` into `out` when it is there.
  template <class V, class T>
  void Field(const V& obj, const char* key, T& out);

 private:
  // The member `key` of the object, if any.
  static const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  }
  std::optional<FastJson> member(const FastJson& obj, std::string_view key) {
    return members_.Find(obj, key);
  }

  Error err_;
  FastMembers members_;
};

namespace detail {

template <class T, class V>
std::optional<T> IntegerIn(const V& v) {
  if (auto u = Uint64Of(v)) {
    if (std::in_range<T>(*u)) return static_cast<T>(*u);
  } else if (auto i = Int64Of(v)) {
    if (std::in_range<T>(*i)) return static_cast<T>(*i);
  }
  return std::nullopt;
}

template <class T, class V>
void DecodeInteger(Decoder& d, const V& v, T& out, std::string_view where, std::string_view type) {
  if (IsNull(v)) return;
  if (auto n = IntegerIn<T>(v)) {
    out = *n;
  } else {
    d.Mismatch(v, where, type);
  }
}

}  // namespace detail

template <class V>
void DecodeInto(Decoder& d, const V& v, std::uint64_t& out, std::string_view where) {
  detail::DecodeInteger(d, v, out, where, "uint64");
}
template <class V>
void DecodeInto(Decoder& d, const V& v, std::uint32_t& out, std::string_view where) {
  detail::DecodeInteger(d, v, out, where, "uint32");
}
template <class V>
void DecodeInto(Decoder& d, const V& v, std::int64_t& out, std::string_view where) {
  detail::DecodeInteger(d, v, out, where, "int64");
}

template <class V>
void DecodeInto(Decoder& d, const V& v, double& out, std::string_view where) {
  if (IsNumber(v)) {
    out = DoubleOf(v);
  } else if (!IsNull(v)) {
    d.Mismatch(v, where, "float64");
  }
}

template <class V>
void DecodeInto(Decoder& d, const V& v, bool& out, std::string_view where) {
  if (IsBool(v)) {
    out = BoolOf(v);
  } else if (!IsNull(v)) {
    d.Mismatch(v, where, "bool");
  }
}

template <class V>
void DecodeInto(Decoder& d, const V& v, std::string& out, std::string_view where) {
  if (IsString(v)) {
    out = StringOf(v);
  } else if (!IsNull(v)) {
    d.Mismatch(v, where, "string");
  }
}

template <class V>
void DecodeInto(Decoder& d, const V& v, std::optional<std::string>& out, std::string_view where) {
  if (IsNull(v)) {
    out.reset();
  } else if (IsString(v)) {
    out = StringOf(v);
  } else {
    d.Mismatch(v, where, "string");
  }
}

template <class V>
void DecodeInto(Decoder& d, const V& v, std::map<std::string, std::string>& out,
                std::string_view where) {
  if (IsNull(v)) {
    out.clear();
    return;
  }
  if (!IsObject(v)) {
    d.Mismatch(v, where, "map of string");
    return;
  }
  ForEachMember(v, [&](std::string_view key, const V& value) {
    if (IsString(value)) {
      out.insert_or_assign(std::string(key), std::string(StringOf(value)));
    } else if (IsNull(value)) {
      out.insert_or_assign(std::string(key), std::string());
    } else {
      d.Mismatch(value, where, "map of string");
    }
  });
}

template <class V>
void DecodeInto(Decoder& d, const V& v, std::optional<std::map<std::string, std::string>>& out,
                std::string_view where) {
  if (IsNull(v)) {
    out.reset();
    return;
  }
  if (!IsObject(v)) {
    d.Mismatch(v, where, "map of string");
    return;
  }
  if (!out) out.emplace();
  DecodeInto(d, v, *out, where);
}

// Any JSON value, kept as it is.
inline void DecodeInto(Decoder&, const Json& v, KeptJson& out, std::string_view) {
  out = KeptJson(v);
}
inline void DecodeInto(Decoder&, const FastJson& v, KeptJson& out, std::string_view) {
  out = Keep(v);
}

// Records: DecodeInto(Decoder&, const V&, Record&) found beside the record type.
template <class V, class T>
requires requires(Decoder& d, const V& v, T& out) { DecodeInto(d, v, out); }
void DecodeInto(Decoder& d, const V& v, T& out, std::string_view) { DecodeInto(d, v, out); }

template <class V, class T>
void DecodeInto(Decoder& d, const V& v, std::optional<std::vector<T>>& out,
                std::string_view where) {
  if (IsNull(v)) {
    out.reset();
    return;
  }
  if (!IsArray(v)) {
    d.Mismatch(v, where, "list");
    return;
  }
  out.emplace();
  out->reserve(SizeOf(v));
  ForEachElement(v, [&](const V& item) { DecodeInto(d, item, out->emplace_back(), where); });
}

template <class V, class T>
void Decoder::Field(const V& obj, const char* key, T& out) {
  if (auto m = member(obj, key)) DecodeInto(*this, *m, out, key);
}

// Parses `text` as a Json and decodes it into `out`: the parse error, or the first decoding
// problem. Unmarshal gives the same outcome faster; this is the rule it is held to.
template <class T>
Error UnmarshalJson(std::string_view text, T& out) {
  auto [doc, err] = Parse(text);
  if (err) return err;
  Decoder d;
  DecodeInto(d, doc, out, "body");
  return d.err();
}

// As UnmarshalJson. A document without problems is read with a FastDocument; any other is
// decoded by UnmarshalJson from the start, so `out` and the error end as that leaves them.
template <class T>
Error Unmarshal(std::string_view text, T& out) {
  {
    FastDocument fast;
    if (fast.Read(text)) {
      T read = out;
      Decoder d;
      DecodeInto(d, fast.Root(), read, "body");
      if (!d.err()) {
        out = std::move(read);
        return {};
      }
    }
  }
  return UnmarshalJson(text, out);
}

}  // namespace zt::apiclient
