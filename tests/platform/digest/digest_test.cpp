/*
 * Checks MD5 and SHA-256 against known digests, hex output, and big-endian reads of 32-bit
 * numbers.
 */
#include "platform/digest/digest.h"

#include <gtest/gtest.h>

namespace zt::digest {
namespace {

TEST(DigestTest, KnownDigestsInHex) {
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The explicit length keeps the leading NUL, and bytes from 0x80 up must still give two digits
  // each.
  EXPECT_EQ(Hex(std::string("\x00\x7f\x80\xff", 4)), "007f80ff");
}

TEST(DigestTest, BigEndian32ReadsFourBytesFromTheOffset) {
  const std::string bytes("\x01\x02\x03\x04\xfe\xff\x00\x80", 8);
  EXPECT_EQ(BigEndian32(bytes, 0), 0x01020304u);
  // Offset 4 reads the last four bytes, ending exactly at the string's end.
  EXPECT_EQ(BigEndian32(bytes, 4), 0xfeff0080u);
}

}  // namespace
}  // namespace zt::digest
