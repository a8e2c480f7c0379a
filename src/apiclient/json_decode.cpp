#include "apiclient/json_decode.h"

#include <utility>

namespace zt::apiclient {
namespace {

// What the value is, for messages: "number 1.5", "string", "object", ... A number is quoted only
// when it was meant for a number (out of range, or a fraction for an integer): a number where
// text belongs may be a secret, such as a numeric password.
std::string Describe(const Json& v, std::string_view type) {
  if (v.is_number()) {
    const bool numeric = type.starts_with("int") || type.starts_with("uint") ||
                         type.starts_with("float");
    return numeric ? "number " + v.dump() : "number";
  }
  if (v.is_boolean()) return "bool";
  return v.type_name();
}

// The value of a JSON integer that T can hold; none for any other value.
template <class T>
std::optional<T> IntegerIn(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (std::in_range<T>(u)) return static_cast<T>(u);
  } else if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (std::in_range<T>(i)) return static_cast<T>(i);
  }
  return std::nullopt;
}

template <class T>
void DecodeInteger(Decoder& d, const Json& v, T& out, std::string_view where,
                   std::string_view type) {
  if (v.is_null()) return;
  if (auto n = IntegerIn<T>(v)) {
    out = *n;
  } else {
    d.Mismatch(v, where, type);
  }
}

}  // namespace

void Decoder::Mismatch(const Json& v, std::string_view where, std::string_view type) {
  if (err_) return;
  err_ = Error("json: cannot unmarshal " + Describe(v, type) + " into \"" + std::string(where) +
               "\" of type " + std::string(type));
}

bool Decoder::ExpectObject(const Json& v, std::string_view type) {
  if (v.is_object()) return true;
  if (!v.is_null()) Mismatch(v, type, type);
  return false;
}

void DecodeInto(Decoder& d, const Json& v, std::uint64_t& out, std::string_view where) {
  DecodeInteger(d, v, out, where, "uint64");
}

void DecodeInto(Decoder& d, const Json& v, std::uint32_t& out, std::string_view where) {
  DecodeInteger(d, v, out, where, "uint32");
}

void DecodeInto(Decoder& d, const Json& v, std::int64_t& out, std::string_view where) {
  DecodeInteger(d, v, out, where, "int64");
}

void DecodeInto(Decoder& d, const Json& v, double& out, std::string_view where) {
  if (v.is_number()) {
    out = v.get<double>();
  } else if (!v.is_null()) {
    d.Mismatch(v, where, "float64");
  }
}

void DecodeInto(Decoder& d, const Json& v, bool& out, std::string_view where) {
  if (v.is_boolean()) {
    out = v.get<bool>();
  } else if (!v.is_null()) {
    d.Mismatch(v, where, "bool");
  }
}

void DecodeInto(Decoder& d, const Json& v, std::string& out, std::string_view where) {
  if (v.is_string()) {
    out = v.get_ref<const std::string&>();
  } else if (!v.is_null()) {
    d.Mismatch(v, where, "string");
  }
}

void DecodeInto(Decoder& d, const Json& v, std::optional<std::string>& out,
                std::string_view where) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_string()) {
    out = v.get_ref<const std::string&>();
  } else {
    d.Mismatch(v, where, "string");
  }
}

void DecodeInto(Decoder& d, const Json& v, std::map<std::string, std::string>& out,
                std::string_view where) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_object()) {
    d.Mismatch(v, where, "map of string");
    return;
  }
  for (const auto& [key, value] : v.items()) {
    if (value.is_string()) {
      out.insert_or_assign(key, value.get_ref<const std::string&>());
    } else if (value.is_null()) {
      out.insert_or_assign(key, std::string());
    } else {
      d.Mismatch(value, where, "map of string");
    }
  }
}

void DecodeInto(Decoder& d, const Json& v, std::optional<std::map<std::string, std::string>>& out,
                std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return;
  }
  if (!v.is_object()) {
    d.Mismatch(v, where, "map of string");
    return;
  }
  if (!out) out.emplace();
  DecodeInto(d, v, *out, where);
}

void DecodeInto(Decoder&, const Json& v, Json& out, std::string_view) { out = v; }

}  // namespace zt::apiclient
