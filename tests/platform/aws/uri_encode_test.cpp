/*
 * Checks percent-encoding and decoding of byte strings, including multi-byte UTF-8 and input that
 * is not validly escaped.
 */
#include "platform/aws/uri_encode.h"

#include <gtest/gtest.h>

namespace zt::aws {
namespace {

TEST(UriEncodeTest, EncodesAllButUnreserved) {
  EXPECT_EQ(UriEncode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(UriEncode("a b+c/d=e&f%\xE1\x88\xB4"), "a%20b%2Bc%2Fd%3De%26f%25%E1%88%B4");
  // With the second argument true, slashes stay; by default they become %2F.
  EXPECT_EQ(UriEncode("/a b/", true), "/a%20b/");
  EXPECT_EQ(UriEncode(std::string("\0", 1)), "%00");
}

TEST(UriEncodeTest, DecodeKeepsBrokenEscapes) {
  struct Row {
    const char* in;
    const char* want;
  };
  // In "%%41" the first percent sign lacks two hex digits and stays, then decoding resumes at the
  // next character and gives "%A". A plus is not read as a blank.
  const Row rows[] = {
      {"%41%6a%6A", "Ajj"},
      {"%", "%"},
      {"%4", "%4"},
      {"a%zz", "a%zz"},
      {"%%41", "%A"},
      {"+", "+"},
      {"%E1%88%B4", "\xE1\x88\xB4"},
  };
  for (const Row& r : rows) EXPECT_EQ(UriDecode(r.in), r.want) << r.in;
}

}  // namespace
}  // namespace zt::aws
