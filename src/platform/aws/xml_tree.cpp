#include "platform/aws/xml_tree.h"

#include <array>
#include <cstring>
#include <pugixml.hpp>

namespace zt::aws {
namespace {

// The characters of names this reading serves: ASCII letters, '_' and ':' start a name; digits,
// '-' and '.' may follow.
enum : std::uint8_t { kNameStart = 1, kNameChar = 2 };
constexpr std::array<std::uint8_t, 256> kNameClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    if (start) t[c] = kNameStart | kNameChar;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') t[c] = kNameChar;
  }
  return t;
}();

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool IsNameStart(char c) { return kNameClass[std::uint8_t(c)] & kNameStart; }
inline bool IsNameChar(char c) { return kNameClass[std::uint8_t(c)] & kNameChar; }

// True when the n bytes at a and at b are the same: an end tag's name against its start tag's.
// Names of 4 to 16 bytes, the most, are compared as two words that may overlap.
bool SameName(const char* a, const char* b, std::size_t n) {
  const auto same = [&](auto word) {
    decltype(word) x, y, u, v;
    std::memcpy(&x, a, sizeof word);
    std::memcpy(&y, b, sizeof word);
    std::memcpy(&u, a + n - sizeof word, sizeof word);
    std::memcpy(&v, b + n - sizeof word, sizeof word);
    return x == y && u == v;
  };
  if (n >= 8 && n <= 16) return same(std::uint64_t{});
  if (n >= 4 && n < 8) return same(std::uint32_t{});
  return std::memcmp(a, b, n) == 0;
}

// Past the spaces at p; the text has a non-space after them.
const char* SkipSpace(const char* p) {
  while (IsSpace(*p)) ++p;
  return p;
}

struct Reference {
  std::string_view text;
  char c;
};
constexpr Reference kReferences[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};

// The predefined reference that `s` starts with, or none.
const Reference* ReferenceAt(std::string_view s) {
  for (const Reference& r : kReferences) {
    if (s.starts_with(r.text)) return &r;
  }
  return nullptr;
}

// True when every '&' in `text` starts a predefined reference.
bool OnlyPredefinedReferences(std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
    if (!ReferenceAt(text.substr(at))) return false;
  }
  return true;
}

void AppendDecoded(std::string& out, std::string_view text) {
  for (std::size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&')) {
    const Reference* r = ReferenceAt(text.substr(at));
    out.append(text.substr(0, at));
    out += r->c;
    text.remove_prefix(at + r->text.size());
  }
  out.append(text);
}

// True for the declaration's inside ("<?xml" ... "?>") when it names no encoding or UTF-8;
// pugixml converts from the Latin-1 ones.
bool Utf8Declaration(std::string_view decl) {
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  std::string_view rest = decl.substr(at + 8);
  for (std::string_view lead : {"=\"", "='"}) {
    if (!rest.starts_with(lead)) continue;
    const std::string_view name = rest.substr(2, 5);
    return name.size() == 5 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 't' &&
           (name[2] | 0x20) == 'f' && name[3] == '-' && name[4] == '8' &&
           rest.substr(7, 1) == lead.substr(1);
  }
  return false;
}

// `n` or the first element among its next siblings.
pugi::xml_node FirstElement(pugi::xml_node n) {
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  return n;
}

}  // namespace

XmlTree::XmlTree() = default;
XmlTree::~XmlTree() = default;

inline XmlTree::Index XmlTree::add(std::string_view name, std::vector<Open>& open) {
  const Index idx = size();
  elems_.emplace_back().name = name;
  if (!open.empty()) {
    Open& parent = open.back();
    (parent.lastChild == kNone ? elems_[parent.elem].firstChild
                               : elems_[parent.lastChild].nextSibling) = idx;
    parent.lastChild = idx;
  }
  return idx;
}

void XmlTree::clear() {
  elems_.clear();
  texts_.clear();
  doc_.reset();
}

bool XmlTree::ReadFast(std::string_view xml) {
  clear();
  // pugixml stops at a NUL and turns carriage returns into line feeds: such text is left to it.
  if (xml.find('\0') != std::string_view::npos || xml.find('\r') != std::string_view::npos) {
    return false;
  }
  // The document ends with a '>' (spaces aside) and has a last '<' before it: each scan below
  // stops at a '>' or, for text, at a '<' that is known to come, so none checks for the end.
  const std::size_t last = xml.find_last_not_of(" \t\n");
  if (last == std::string_view::npos || xml[last] != '>') return false;
  const char* const stop = xml.data() + last;
  const std::size_t lastLt = xml.rfind('<', last);
  if (lastLt == std::string_view::npos) return false;
  const char* const lastTag = xml.data() + lastLt;

  const char* p = xml.data();
  if (xml.starts_with("<?xml")) {
    const std::size_t close = xml.find("?>");
    if (close == std::string_view::npos) return false;
    const std::string_view decl = xml.substr(5, close - 5);
    if (!decl.empty() && !IsSpace(decl[0])) return false;  // another instruction
    if (!Utf8Declaration(decl)) return false;
    p += close + 2;
    if (p > stop) return false;
  }
  p = SkipSpace(p);
  if (*p != '<') return false;  // text before the document element

  elems_.reserve(xml.size() / 32);
  std::vector<Open> open;
  for (;;) {
    const char* const lt = p++;  // at a '<'
    if (*p == '/') {             // an end tag
      if (open.empty()) return false;
      Element& e = elems_[open.back().elem];
      ++p;
      if (std::size_t(stop - p) < e.name.size() || !SameName(p, e.name.data(), e.name.size())) {
        return false;
      }
      p = SkipSpace(p + e.name.size());
      if (*p != '>') return false;
      e.content = {e.content.data(), std::size_t(lt - e.content.data())};
      ++p;
      open.pop_back();
      if (open.empty()) return p == stop + 1;  // nothing after the document element
    } else {
      if (!IsNameStart(*p)) return false;  // comments, CDATA, declarations, instructions
      const char* name = p;
      while (IsNameChar(p[0]) && IsNameChar(p[1])) p += 2;  // two at a time: names are long
      if (IsNameChar(*p)) ++p;
      const Index idx = add(std::string_view(name, p - name), open);
      if (!open.empty()) elems_[open.back().elem].plain = false;
      for (;;) {  // attributes, then the tag's end
        const char* before = p;
        p = SkipSpace(p);
        if (*p == '>') {
          elems_[idx].content = {++p, 0};
          open.push_back({idx, kNone});
          break;
        }
        if (*p == '/') {
          if (p[1] != '>') return false;
          p += 2;
          elems_[idx].content = {p, 0};
          elems_[idx].empty = true;
          if (open.empty()) return p == stop + 1;
          break;
        }
        if (p == before || !IsNameStart(*p)) return false;
        while (IsNameChar(*p)) ++p;
        if (*p != '=' || (p[1] != '"' && p[1] != '\'')) return false;
        const char quote = p[1];
        for (p += 2; *p != quote; ++p) {
          if (*p == '<' || *p == '&' || *p == '>') return false;
        }
        ++p;
      }
    }
    // The text up to the next tag, which must come.
    if (p > lastTag) return false;
    if (*p == '<') continue;
    const char* text = p;
    p = static_cast<const char*>(std::memchr(p, '<', lastTag + 1 - p));
    if (std::memchr(text, '&', p - text)) {
      if (!OnlyPredefinedReferences(std::string_view(text, p - text))) return false;
      elems_[open.back().elem].plain = false;
    }
  }
}

Error XmlTree::Read(std::string_view xml) {
  clear();
  doc_ = std::make_unique<pugi::xml_document>();
  // Whitespace-only text is kept: a value of blanks is a value.
  const pugi::xml_parse_result res =
      doc_->load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  if (!res)
    return Error(std::string(res.description()) + " at offset " + std::to_string(res.offset));

  // Each element in document order, without recursion: documents may nest deeply.
  std::vector<Open> open;
  pugi::xml_node n = doc_->document_element();
  while (n) {
    std::string& text = texts_.emplace_back();
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
    }
    const Index idx = add(n.name(), open);
    elems_[idx].content = text;
    // The next element: the first child element, else the next sibling element of the element
    // or of its nearest ancestor within the document element.
    if (pugi::xml_node child = FirstElement(n.first_child())) {
      open.push_back({idx, kNone});
      n = child;
      continue;
    }
    for (;;) {
      if (open.empty()) return {};  // back at the document element
      if (pugi::xml_node next = FirstElement(n.next_sibling())) {
        n = next;
        break;
      }
      n = n.parent();
      open.pop_back();
    }
  }
  return {};
}

const char* XmlTree::outerEnd(const Element& e) const {
  const char* after = e.content.data() + e.content.size();
  if (e.empty) return after;
  while (*after != '>') ++after;  // the end tag, checked by ReadFast
  return after + 1;
}

std::string XmlTree::Text(Index i) const {
  const Element& e = elems_[i];
  if (e.plain) return std::string(e.content);
  std::string out;
  const char* at = e.content.data();
  for (Index c = e.firstChild; c != kNone; c = elems_[c].nextSibling) {
    const char* tag = elems_[c].name.data() - 1;  // its '<'
    AppendDecoded(out, std::string_view(at, tag - at));
    at = outerEnd(elems_[c]);
  }
  AppendDecoded(out, std::string_view(at, e.content.data() + e.content.size() - at));
  return out;
}

}  // namespace zt::aws
