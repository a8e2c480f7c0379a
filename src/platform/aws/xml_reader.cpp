/*
 * Gives typed, optional access to elements of a parsed XML reply. Load fills the reader's tree and
 * returns a node, and the typed getters look up a child of such a node, fetch its text and convert
 * it. Conversion failures do not stop the caller: they return nothing and are kept in err_, so
 * error() has to be checked after the reads. Loading again rebuilds the tree that earlier nodes
 * point into.
 */
#include "platform/aws/xml_reader.h"

#include <charconv>

#include "platform/aws/time_text.h"
#include "platform/text/text.h"

namespace zt::aws {

XmlNode XmlNode::from(std::string_view name) const {
  XmlTree::Index e = e_;
  while (e != XmlTree::kNone && tree_->Name(e) != name) e = tree_->NextSibling(e);
  return {tree_, e};
}

XmlNode XmlNode::Child(std::string_view name) const {
  // Lets lookups be chained without checks: a child of none is none, and the tree is not touched.
  if (!*this) return {};
  return XmlNode(tree_, tree_->FirstChild(e_)).from(name);
}

XmlNode::Children XmlNode::ChildrenNamed(std::string_view name) const {
  return {Child(name), name};
}

// Searches on from the next sibling; when no further match exists the index becomes kNone, which
// equals end() and stops the loop.
XmlNode::Children::Iterator& XmlNode::Children::Iterator::operator++() {
  n_ = XmlNode(n_.tree_, n_.tree_->NextSibling(n_.e_)).from(name_);
  return *this;
}

Result<XmlNode> XmlReader::LoadDocument(std::string_view xml) {
  // A false result means that the quick reading declined the text, not that the text is malformed;
  // Read starts over and decides that.
  if (!tree_.ReadFast(xml)) {
    if (Error err = tree_.Read(xml)) return {{}, Error("malformed XML reply: " + err.message())};
  }
  if (tree_.size() == 0) return {{}, {}};
  return {XmlNode(&tree_, 0), {}};
}

Result<XmlNode> XmlReader::Load(std::string_view xml, const std::string& action) {
  auto [top, err] = LoadDocument(xml);
  if (err) return {{}, err};
  const std::string root = action + "Response";
  // A tree without elements ends up here too, since the none node has an empty name.
  if (top.Name() != root) {
    return {
        {},
        Error("unexpected XML reply: <" + std::string(top.Name()) + "> instead of <" + root + ">")};
  }
  return {top.Child(action + "Result"), {}};
}

void XmlReader::Fail(const std::string& what) {
  if (!err_) err_ = Error("malformed XML reply: " + what);
}

std::optional<std::string> XmlReader::Text(XmlNode parent, std::string_view name) {
  XmlNode n = parent.Child(name);
  if (!n) return std::nullopt;
  // An element that is present but empty gives "", not an absent value; Int, Bool and Time then
  // report it as malformed.
  return n.Text();
}

std::optional<std::int64_t> XmlReader::Int(XmlNode parent, std::string_view name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  // The whole text must be consumed: "12x" fails on end, while an empty text or one too large for
  // 64 bits fails on ec.
  if (ec != std::errc() || end != s->data() + s->size()) {
    Fail("bad number " + text::Quote(*s) + " in <" + std::string(name) + ">");
    return std::nullopt;
  }
  return v;
}

std::optional<bool> XmlReader::Bool(XmlNode parent, std::string_view name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  if (*s == "true") return true;
  if (*s == "false") return false;
  Fail("bad flag " + text::Quote(*s) + " in <" + std::string(name) + ">");
  return std::nullopt;
}

std::optional<aws::Time> XmlReader::Time(XmlNode parent, std::string_view name) {
  auto s = Text(parent, name);
  if (!s) return std::nullopt;
  auto [t, err] = ParseIsoTime(*s);
  if (err) {
    Fail(err.message() + " in <" + std::string(name) + ">");
    return std::nullopt;
  }
  return t;
}

}  // namespace zt::aws
