// XmlTree: the elements of an XML document, each with its name, its child elements in order and
// its text (the text pieces directly inside it joined, references replaced; whitespace kept).
//
// Read reads any document with pugixml. ReadFast reads the replies AWS sends in a single pass over
// the text, without copying it: it serves only documents that it reads exactly as Read does (UTF-8
// without carriage returns or NULs, an optional UTF-8 XML declaration, elements with plain
// attributes, text with the five predefined references) and declines any other, comments, CDATA,
// numeric references and malformed documents included; the caller then uses Read, which gives
// every reading and error text of pugixml unchanged. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"

namespace pugi {
class xml_document;
}

namespace zt::aws {

class XmlTree {
 public:
  using Index = std::uint32_t;
  static constexpr Index kNone = ~Index{0};

  XmlTree();
  ~XmlTree();

  // Reads `xml`, which must outlive the tree; false when declined (see above).
  bool ReadFast(std::string_view xml);
  // Reads `xml`; the error is pugixml's ("<what> at offset <n>").
  Error Read(std::string_view xml);

  // The document element is element 0 when there are elements at all.
  Index size() const { return Index(elems_.size()); }
  std::string_view Name(Index e) const { return elems_[e].name; }
  Index FirstChild(Index e) const { return elems_[e].firstChild; }
  Index NextSibling(Index e) const { return elems_[e].nextSibling; }
  std::string Text(Index e) const;

 private:
  struct Element {
    std::string_view name;
    // The text when `plain`; otherwise the raw content between the tags, children included.
    std::string_view content;
    Index firstChild = kNone;
    Index nextSibling = kNone;
    bool plain = true;
    bool empty = false;  // written as <name/>: its content is where the tag ends
  };

  // An element whose children are still being read, and the last of them so far.
  struct Open {
    Index elem;
    Index lastChild;
  };
  // Appends the element `name` as the next child of the innermost open element, if any.
  Index add(std::string_view name, std::vector<Open>& open);
  void clear();
  // Where the element's text ends: after its end tag.
  const char* outerEnd(const Element& e) const;

  std::vector<Element> elems_;
  std::unique_ptr<pugi::xml_document> doc_;  // what Read's names point into
  std::deque<std::string> texts_;            // what Read's texts point into
};

}  // namespace zt::aws
