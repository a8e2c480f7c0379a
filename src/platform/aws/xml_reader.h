// XmlReader: typed fields of an AWS XML reply. It loads the reply, finds the element that holds
// the result of an action ("<Action>Response/<Action>Result"), and reads optional leaf elements as
// text, integers, flags and times; the first malformed value is remembered as the error. Not
// thread-safe; the nodes it hands out live as long as the reader, and the reply must too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/docdb_records.h"
#include "platform/aws/xml_tree.h"
#include "platform/error/error.h"

namespace zt::aws {

// An element of a loaded reply, or none; every lookup in none finds none.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(const XmlTree* tree, XmlTree::Index e) : tree_(tree), e_(e) {}
  explicit operator bool() const { return e_ != XmlTree::kNone; }

  std::string_view Name() const { return *this ? tree_->Name(e_) : std::string_view(); }
  // The first child element `name`.
  XmlNode Child(std::string_view name) const;
  // The child elements `name`, in order: for (XmlNode n : node.ChildrenNamed("Item")).
  class Children;
  Children ChildrenNamed(std::string_view name) const;
  // All the text directly inside the element; none has none.
  std::string Text() const { return *this ? tree_->Text(e_) : std::string(); }

 private:
  // This element or the first of its next siblings named `name`.
  XmlNode from(std::string_view name) const;

  const XmlTree* tree_ = nullptr;
  XmlTree::Index e_ = XmlTree::kNone;
};

class XmlNode::Children {
 public:
  class Iterator {
   public:
    Iterator(XmlNode n, std::string_view name) : n_(n), name_(name) {}
    XmlNode operator*() const { return n_; }
    Iterator& operator++();
    bool operator!=(const Iterator& o) const { return n_.e_ != o.n_.e_; }

   private:
    XmlNode n_;
    std::string_view name_;
  };
  Children(XmlNode first, std::string_view name) : first_(first), name_(name) {}
  Iterator begin() const { return {first_, name_}; }
  Iterator end() const { return {{}, name_}; }

 private:
  XmlNode first_;
  std::string_view name_;
};

class XmlReader {
 public:
  // Reads the reply and returns its document element; errors say what is wrong with the reply.
  Result<XmlNode> LoadDocument(std::string_view xml);
  // As LoadDocument, and returns the result element of `action` (none when missing).
  Result<XmlNode> Load(std::string_view xml, const std::string& action);

  // The text of the child element `name` of parent, absent when there is no such child.
  std::optional<std::string> Text(XmlNode parent, std::string_view name);
  std::optional<std::int64_t> Int(XmlNode parent, std::string_view name);
  std::optional<bool> Bool(XmlNode parent, std::string_view name);
  std::optional<aws::Time> Time(XmlNode parent, std::string_view name);

  // The first malformed value met so far, or none.
  const Error& error() const { return err_; }
  // Records "malformed XML reply: <what>" unless an error is recorded already.
  void Fail(const std::string& what);

 private:
  XmlTree tree_;
  Error err_;
};

}  // namespace zt::aws
