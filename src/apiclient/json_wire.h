// The JSON text form of the service API's bodies.
//
// Encoding follows the conventions the service and its other clients rely on: object members in
// the order they were added, <, > and & inside strings written as \u003c, \u003e and \u0026,
// bytes that are not UTF-8 replaced by U+FFFD, no insignificant white space, no trailing newline.
// Decoding reads one JSON value; bytes that are not UTF-8 are replaced by U+FFFD first, so they
// never make a body unreadable.
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/error/error.h"

namespace zt::apiclient {

// A JSON document being encoded: members keep the order they were added in.
using OrderedJson = nlohmann::ordered_json;
// A decoded JSON document: object members are looked up by key.
using Json = nlohmann::json;

// A JSON value kept as the compact text that Json::dump writes for it (object members in key
// order, the last of a repeated key): for values carried through without being read, at the cost
// of one string instead of a document.
class KeptJson {
 public:
  KeptJson() = default;  // null
  explicit KeptJson(const Json& v);
  // From text that is already in that form.
  static KeptJson OfDumped(std::string text);

  const std::string& text() const { return text_; }
  friend bool operator==(const KeptJson&, const KeptJson&) = default;

 private:
  std::string text_ = "null";
};

// The text of a document. Fails only for a number that JSON cannot hold (NaN, infinities).
zt::Result<std::string> Marshal(const OrderedJson& doc);

// Parses the first JSON value of the text; what follows it is not read. An empty or blank text
// fails with "unexpected end of JSON input"; arrays and objects nested more than 1000 deep are
// refused. Invalid UTF-8 and lone surrogate escapes become U+FFFD.
zt::Result<Json> Parse(std::string_view text);

// A number as JSON writes it: a double with an integral value in the 64-bit range as an integer
// ("0", "42"), any other as the shortest decimal that reads back the same.
OrderedJson JsonNumber(double v);

// A byte string as JSON carries it: one string with the standard padded base64 of the bytes.
OrderedJson JsonBytes(std::string_view bytes);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD, one per bad byte.
std::string ScrubUtf8(std::string_view text);

}  // namespace zt::apiclient
