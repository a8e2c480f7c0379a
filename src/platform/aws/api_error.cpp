/*
 * Turns a failed AWS reply into an ApiError and formats it as one line of text. Both parsers start
 * from the status and the request id header and then add what the body gives, so an unreadable
 * body still yields an error with status and id.
 */
#include "platform/aws/api_error.h"

#include <nlohmann/json.hpp>

#include "platform/aws/xml_reader.h"

namespace zt::aws {
namespace {

// "com.amazon.coral.service#ExpiredTokenException:http://..." -> "ExpiredTokenException"
std::string BareCode(std::string code) {
  if (size_t hash = code.rfind('#'); hash != std::string::npos) code.erase(0, hash + 1);
  // Runs after the cut at '#', so this finds the first colon behind the code name, the one before
  // "http:" in the example.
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
  XmlReader r;
  auto [root, loadErr] = r.LoadDocument(resp.body);
  if (loadErr) return e;
  XmlNode err = root.Child("Error");
  if (!err) err = root.Child("Errors").Child("Error");
  e.code = r.Text(err, "Code").value_or("");
  e.message = r.Text(err, "Message").value_or("");
  // A later hit overwrites an earlier one: an id in the body replaces the header's, and
  // "RequestID" beats "RequestId". For each name the root is tried before the error element.
  for (const char* name : {"RequestId", "RequestID"}) {
    std::string id = r.Text(root, name).value_or("");
    if (id.empty()) id = r.Text(err, name).value_or("");
    if (!id.empty()) e.requestId = id;
  }
  return e;
}

ApiError ParseJsonError(const Response& resp) {
  ApiError e{resp.status, BareCode(HeaderValue(resp.headers, "X-Amzn-ErrorType")), "",
             RequestIdHeader(resp)};
  // With exceptions off, bad JSON gives a discarded value, which is no object.
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (!doc.is_object()) return e;
  // The empty check sets the precedence: header, then "__type", then "code".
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
