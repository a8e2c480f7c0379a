/*
 * Checks that an error value is false when empty, and that its text, kind and system error number
 * are independent parts.
 */
#include "platform/error/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zt {
namespace {

TEST(ErrorTest, EmptyMeansSuccess) {
  const Error none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none.message(), "");
  EXPECT_EQ(none.kind(), ErrorKind::kOther);
  EXPECT_EQ(none.errnum(), 0);
}

TEST(ErrorTest, MessageAloneHasNoKindAndNoNumber) {
  const Error err("EOF");
  EXPECT_TRUE(err);
  EXPECT_EQ(err.kind(), ErrorKind::kOther) << "the text does not make the kind";
  EXPECT_EQ(err.errnum(), 0);
  EXPECT_EQ(Error("end", ErrorKind::kEOF).kind(), ErrorKind::kEOF);
  // Equality takes the kind into account, so equal texts alone do not make equal errors.
  EXPECT_NE(Error("EOF"), Error("EOF", ErrorKind::kEOF));
}

TEST(ErrorTest, SystemErrorsKeepTheirNumber) {
  const Error path = PathError("open", "/x/y", ENOENT);
  // The text is the operation, the path and the system's reason in lower case.
  EXPECT_EQ(path.message(), "open /x/y: no such file or directory");
  EXPECT_EQ(path.errnum(), ENOENT);
  const Error bare = SystemError(ENOSPC);
  EXPECT_EQ(bare.message(), "no space left on device");
  EXPECT_EQ(bare.errnum(), ENOSPC);
}

}  // namespace
}  // namespace zt
