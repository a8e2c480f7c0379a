/*
 * Turns a reply body into records in three stages: parse, check the shape, copy the members. A
 * container of the wrong type returns at once, while a wrongly typed text member is noted in one
 * Error shared by the Text calls and checked at the end. A failed reply therefore yields no
 * partial records.
 */
#include "platform/aws/ssm_reply.h"

#include <nlohmann/json.hpp>

namespace zt::aws {
namespace {

using nlohmann::json;

// The text member `name` of obj: absent when missing or null; an error for any other type.
std::optional<std::string> Text(const json& obj, const char* name, Error& err) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    // An error noted earlier is kept, so the first bad member is the one reported.
    if (!err) err = Error(std::string("unexpected JSON reply: ") + name + " is not a string");
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

Result<GetParametersByPathOutput> ParseGetParametersByPath(std::string_view body) {
  // With exceptions off, bad JSON comes back as a discarded value, which must be caught before any
  // lookup.
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) {
    return {{}, Error("malformed JSON reply (" + std::to_string(body.size()) + " bytes)")};
  }
  if (!doc.is_object()) return {{}, Error("unexpected JSON reply: not an object")};
  Error err;
  GetParametersByPathOutput out;
  out.NextToken = Text(doc, "NextToken", err);
  auto params = doc.find("Parameters");
  if (params != doc.end() && !params->is_null()) {
    if (!params->is_array()) return {{}, Error("unexpected JSON reply: Parameters is not a list")};
    for (const json& p : *params) {
      // Null entries are dropped: [null, {"Name":"a"}] gives one Parameter.
      if (p.is_null()) continue;
      if (!p.is_object()) return {{}, Error("unexpected JSON reply: a parameter is not an object")};
      // Braced initialisers run left to right, so a bad Name is reported ahead of a bad Value.
      out.Parameters.push_back({Text(p, "Name", err), Text(p, "Value", err)});
    }
  }
  if (err) return {{}, err};
  return {std::move(out), {}};
}

}  // namespace zt::aws
