#include "platform/aws/credentials_json.h"

#include <nlohmann/json.hpp>

#include "platform/aws/time_text.h"

namespace zt::aws {

Result<Credentials> ParseCredentialsJson(std::string_view body, const std::string& source) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return {{}, Error("malformed credentials document")};
  auto text = [&](const char* name) {
    auto it = doc.find(name);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials c{text("AccessKeyId"), text("SecretAccessKey"), text("Token"), std::nullopt, source};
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

}  // namespace zt::aws
