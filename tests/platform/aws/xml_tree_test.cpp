/*
 * Compares two ways of reading XML into the same tree: a quick single pass that may decline its
 * input, and a full read through pugixml. Trees are flattened into one string so that names, text
 * and nesting can be compared at once. Where the quick pass accepts, both outlines must agree;
 * where it declines, the full read alone sets the result.
 */
#include "platform/aws/xml_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace zt::aws {
namespace {

// The element `e` and those under it as name[text]{children}.
std::string Outline(const XmlTree& t, XmlTree::Index e = 0) {
  // An element's own text comes out as one piece even when children split it: "pre", "mid &" and
  // "post" around F and G give E[premid &post]. Attributes do not appear.
  std::string out = std::string(t.Name(e)) + "[" + t.Text(e) + "]";
  if (t.FirstChild(e) == XmlTree::kNone) return out;
  out += "{";
  for (XmlTree::Index c = t.FirstChild(e); c != XmlTree::kNone; c = t.NextSibling(c)) {
    out += Outline(t, c);
  }
  return out + "}";
}

TEST(XmlTreeTest, ASinglePassReadsWhatAwsSendsAsPugixmlDoes) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<R xmlns=\"http://rds.amazonaws.com/doc/2014-10-31/\" b='x y'>"
      "<A>x &amp; y &lt;&gt;&quot;&apos;</A><B/><C></C><D>  </D>"
      "<E>pre<F>in</F>mid &amp;<G />post</E><H>caf\xc3\xa9</H><I><J><K>deep</K></J></I>"
      "<A>again</A>\n</R >\n";
  const std::string expected =
      "R[\n]{A[x & y <>\"']B[]C[]D[  ]E[premid &post]{F[in]G[]}H[caf\xc3\xa9]"
      "I[]{J[]{K[deep]}}A[again]}";
  XmlTree fast, full;
  // The two readers report differently: ReadFast returns true on success, while Read returns an
  // error that is false on success.
  ASSERT_TRUE(fast.ReadFast(xml));
  ASSERT_FALSE(full.Read(xml));
  EXPECT_EQ(Outline(fast), expected);
  EXPECT_EQ(Outline(full), expected);
}

// What the single pass does not read exactly is left to pugixml, with pugixml's reading.
TEST(XmlTreeTest, ASinglePassDeclinesWhatItDoesNotReadExactly) {
  struct Row {
    std::string xml;
    const char* pugixml;  // the outline pugixml reads, or its error
  };
  // The NUL row gives its length of 16, because a plain literal would end at the NUL. Several rows
  // are well formed, so declining is not the same as finding an error.
  const Row rows[] = {
      {"<R><!-- c --><A>1</A></R>", "R[]{A[1]}"},
      {"<R><A><![CDATA[x<y]]></A></R>", "R[]{A[x<y]}"},
      {"<R><A>&#65;&#x42;</A></R>", "R[]{A[AB]}"},
      {"<R><A>&nbsp;</A></R>", "R[]{A[&nbsp;]}"},
      {"<R>\r\n<A>1\r2</A></R>", "R[\n]{A[1\n2]}"},
      {std::string("<R><A>1\0</A></R>", 16), "Start-end tags mismatch at offset 7"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><R>caf\xe9</R>", "R[caf\xc3\xa9]"},
      {"<?xml-stylesheet href='a'?><R/>", "R[]"},
      {"\xef\xbb\xbf<R/>", "R[]"},
      {"text<R/>", "R[]"},
      {"<R/><S/>", "R[]"},
      {"<R a=\"x>y\"/>", "R[]"},
      {"<R a=1/>", "Error parsing element attribute at offset 5"},
      {"<R><A>1</B></R>", "Start-end tags mismatch at offset 9"},
      {"<R><A>1</A>", "Start-end tags mismatch at offset 10"},
      {"", "No document element found at offset 0"},
      {"<?xml version='1.0'?>", "No document element found at offset 21"},
  };
  for (const Row& r : rows) {
    XmlTree fast, full;
    EXPECT_FALSE(fast.ReadFast(r.xml)) << r.xml;
    const Error err = full.Read(r.xml);
    // One column serves both outcomes: the message if the full read fails, otherwise the outline.
    EXPECT_EQ(err ? err.message() : Outline(full), r.pugixml) << r.xml;
  }
}

}  // namespace
}  // namespace zt::aws
