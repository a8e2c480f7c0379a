#include "platform/aws/api_error.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "platform/aws/xml_reader.h"

namespace zt::aws {
namespace {

// "com.amazon.coral.service#ExpiredTokenException:http://..." -> "ExpiredTokenException"
std::string BareCode(std::string code) {
  if (size_t hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
  if (size_t colon = code.find(':'); colon != std::string::npos) code.erase(colon);
  return code;
}

std::string RequestIdHeader(const Response& resp) {
  std::string id = HeaderValue(resp.headers, "x-amzn-RequestId");
  return id.empty() ? HeaderValue(resp.headers, "x-amz-request-id") : id;
}

}  // namespace

std::string ApiError::Text() const {
  std::string out = code;
  if (!message.empty()) out += (out.empty() ? "" : ": ") + message;
  if (out.empty()) out = "HTTP " + std::to_string(status);
  out += " (status code: " + std::to_string(status);
  if (!requestId.empty()) out += ", request id: " + requestId;
  return out + ")";
}

ApiError ParseXmlError(const Response& resp) {
  ApiError e{resp.status, "", "", RequestIdHeader(resp)};
  pugi::xml_document doc;
  if (!doc.load_buffer(resp.body.data(), resp.body.size())) return e;
  pugi::xml_node root = doc.document_element();
  pugi::xml_node err = root.child("Error");
  if (!err) err = root.child("Errors").child("Error");
  e.code = ElementText(err.child("Code"));
  e.message = ElementText(err.child("Message"));
  for (const char* name : {"RequestId", "RequestID"}) {
    std::string id = ElementText(root.child(name));
    if (id.empty()) id = ElementText(err.child(name));
    if (!id.empty()) e.requestId = id;
  }
  return e;
}

ApiError ParseJsonError(const Response& resp) {
  ApiError e{resp.status, BareCode(HeaderValue(resp.headers, "X-Amzn-ErrorType")), "",
             RequestIdHeader(resp)};
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (!doc.is_object()) return e;
  for (const char* name : {"__type", "code"}) {
    auto it = doc.find(name);
    if (it != doc.end() && it->is_string() && e.code.empty()) e.code = BareCode(*it);
  }
  for (const char* name : {"message", "Message"}) {
    auto it = doc.find(name);
    if (it != doc.end() && it->is_string() && e.message.empty()) e.message = *it;
  }
  return e;
}

}  // namespace zt::aws
