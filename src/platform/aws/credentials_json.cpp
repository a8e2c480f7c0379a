/*
 * Parses two kinds of JSON credential documents into Credentials. Each entry point checks that the
 * body is an object, and the process form also checks its version; both then share Read, which
 * differs between them only in the name of the session token's key. Both keys must be there, while
 * token and expiry may be missing.
 */
#include "platform/aws/credentials_json.h"

#include <nlohmann/json.hpp>

#include "platform/aws/time_text.h"

namespace zt::aws {
namespace {

// The credentials in a parsed document whose session token is under `tokenKey`.
Result<Credentials> Read(const nlohmann::json& doc, const char* tokenKey,
                         const std::string& source) {
  // A missing value and one that is not a string both read as empty, so the checks below treat
  // them alike and get<std::string>() cannot throw.
  auto text = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text(tokenKey), std::nullopt, source};
  if (c.accessKeyId.empty() || c.secretAccessKey.empty()) {
    return {{}, Error("credentials document without AccessKeyId or SecretAccessKey")};
  }
  if (std::string exp = text("Expiration"); !exp.empty()) {
    auto [t, err] = ParseIsoTime(exp);
    if (err) return {{}, Error("credentials document with " + err.message())};
    c.expires = t;
  }
  return {std::move(c), {}};
}

}  // namespace

Result<Credentials> ParseCredentialsJson(std::string_view body, const std::string& source) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return {{}, Error("malformed credentials document")};
  return Read(doc, "Token", source);
}

Result<Credentials> ParseProcessCredentialsJson(std::string_view body, const std::string& source) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return {{}, Error("malformed credentials document")};
  auto version = doc.find("Version");
  // The number 1 is required; the string "1" compares unequal and is refused.
  if (version == doc.end() || *version != 1) {
    return {{}, Error("credentials document without Version 1")};
  }
  return Read(doc, "SessionToken", source);
}

}  // namespace zt::aws
