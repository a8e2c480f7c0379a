#include "platform/aws/xml_reader.h"

#include <charconv>

#include "platform/aws/time_text.h"
#include "platform/text/text.h"

namespace zt::aws {

std::string ElementText(pugi::xml_node node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

Result<pugi::xml_node> XmlReader::Load(std::string_view xml, const std::string& action) {
  // Whitespace-only text is kept: a tag value of blanks is a value.
  pugi::xml_parse_result res =
      doc_.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!res) {
    return {{},
            Error("malformed XML reply: " + std::string(res.description()) + " at offset " +
                  std::to_string(res.offset))};
  }
  const std::string root = action + "Response";
  pugi::xml_node top = doc_.document_element();
  if (root != top.name()) {
    return {
        {},
        Error("unexpected XML reply: <" + std::string(top.name()) + "> instead of <" + root + ">")};
  }
  return {top.child((action + "Result").c_str()), {}};
}

void XmlReader::Fail(const std::string& what) {
  if (!err_) err_ = Error("malformed XML reply: " + what);
}

std::optional<std::string> XmlReader::Text(pugi::xml_node parent, const char* name) {
  pugi::xml_node n = parent.child(name);
  if (!n) return std::nullopt;
  return ElementText(n);
}

std::optional<std::int64_t> XmlReader::Int(pugi::xml_node parent, const char* name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || end != s->data() + s->size()) {
    Fail("bad number " + text::Quote(*s) + " in <" + name + ">");
    return std::nullopt;
  }
  return v;
}

std::optional<bool> XmlReader::Bool(pugi::xml_node parent, const char* name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  if (*s == "true") return true;
  if (*s == "false") return false;
  Fail("bad flag " + text::Quote(*s) + " in <" + name + ">");
  return std::nullopt;
}

std::optional<aws::Time> XmlReader::Time(pugi::xml_node parent, const char* name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  auto [t, err] = ParseIsoTime(*s);
  if (err) {
    Fail(err.message() + " in <" + name + ">");
    return std::nullopt;
  }
  return t;
}

}  // namespace zt::aws
