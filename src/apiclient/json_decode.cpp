#include "apiclient/json_decode.h"

namespace zt::apiclient {
namespace {

// What the value is, for messages: "number 1.5", "string", "object", ... A number is quoted only
// when it was meant for a number (out of range, or a fraction for an integer): a number where
// text belongs may be a secret, such as a numeric password.
std::string Describe(const Json& v, std::string_view type) {
  if (v.is_number()) {
    const bool numeric =
        type.starts_with("int") || type.starts_with("uint") || type.starts_with("float");
    return numeric ? "number " + v.dump() : "number";
  }
  if (v.is_boolean()) return "bool";
  return v.type_name();
}

}  // namespace

std::optional<std::int64_t> Int64Of(const Json& v) {
  if (!v.is_number_integer() || v.is_number_unsigned()) return std::nullopt;
  return v.get<std::int64_t>();
}

std::optional<std::uint64_t> Uint64Of(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<std::uint64_t>();
}

void Decoder::Mismatch(const Json& v, std::string_view where, std::string_view type) {
  if (err_) return;
  err_ = Error("json: cannot unmarshal " + Describe(v, type) + " into \"" + std::string(where) +
               "\" of type " + std::string(type));
}

}  // namespace zt::apiclient
