// XmlReader: typed fields of an AWS XML reply. It loads the reply, finds the element that holds
// the result of an action ("<Action>Response/<Action>Result"), and reads optional leaf elements as
// text, integers, flags and times; the first malformed value is remembered as the error. Not
// thread-safe; the nodes it hands out live as long as the reader.
#pragma once

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "platform/aws/docdb_records.h"
#include "platform/error/error.h"

namespace zt::aws {

class XmlReader {
 public:
  // Parses the reply and returns its result element; errors say what is wrong with the reply.
  Result<pugi::xml_node> Load(std::string_view xml, const std::string& action);

  // The text of the child element `name` of parent, absent when there is no such child.
  std::optional<std::string> Text(pugi::xml_node parent, const char* name);
  std::optional<std::int64_t> Int(pugi::xml_node parent, const char* name);
  std::optional<bool> Bool(pugi::xml_node parent, const char* name);
  std::optional<aws::Time> Time(pugi::xml_node parent, const char* name);

  // The first malformed value met so far, or none.
  const Error& error() const { return err_; }
  // Records "malformed XML reply: <what>" unless an error is recorded already.
  void Fail(const std::string& what);

 private:
  pugi::xml_document doc_;
  Error err_;
};

// All the text inside an element (text and CDATA pieces joined).
std::string ElementText(pugi::xml_node node);

}  // namespace zt::aws
