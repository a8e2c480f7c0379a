/*
 * Checks how the operands of a log call become text. The first test renders each kind of operand
 * alone and asks whether it counts as a string; the others join several, where that answer decides
 * about the spaces in the plain form and has no effect in the form ending with a newline.
 */
#include "log/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zt::log {
namespace {

using namespace std::chrono_literals;

// An unscoped enumeration converts to an integer by itself, so an Operand could be built from it
// by accident if it were not ruled out.
enum LogLevelLike { kOne = 1 };

std::string sprint(std::initializer_list<Operand> ops, bool ln) {
  Buffer b;
  ln ? AppendSprintln(b, ops) : AppendSprint(b, ops);
  return fmt::to_string(b);
}

TEST(MessageTest, DefaultTextForms) {
  const Error none;
  const Error failed("connection refused");
  const std::string owned = "owned";
  struct Row {
    Operand op;
    std::string want;
    bool isString;
  };
  // A null char pointer is an empty string and still counts as one, while an Error without a
  // failure prints as "<nil>" and does not. The largest 64-bit value shows that unsigned numbers
  // do not pass through a signed type.
  const Row rows[] = {
      {"literal", "literal", true},
      {std::string_view("view"), "view", true},
      {owned, "owned", true},
      {-42, "-42", false},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615", false},
      {static_cast<short>(7), "7", false},
      {0.5, "0.5", false},
      {1e6, "1e+06", false},
      {true, "true", false},
      {false, "false", false},
      {90s, "1m30s", false},
      {1500us, "1.5ms", false},
      {failed, "connection refused", false},
      {none, "<nil>", false},
      {static_cast<const char*>(nullptr), "", true},
  };
  for (const Row& r : rows) {
    Buffer b;
    r.op.AppendTo(b);
    EXPECT_EQ(fmt::to_string(b), r.want);
    EXPECT_EQ(r.op.IsString(), r.isString) << r.want;
  }
}

// Types without a text form of their own are refused at compile time instead of printing as a
// bool or leaving a dangling view of a temporary string.
static_assert(!std::is_constructible_v<Operand, int*>);
static_assert(!std::is_constructible_v<Operand, LogLevelLike>);
static_assert(!std::is_constructible_v<Operand, std::filesystem::path>);
static_assert(std::is_constructible_v<Operand, const char (&)[4]>);

// For {1, 2, "x", 3, true} a space goes between 1 and 2 and between 3 and true, but on neither
// side of "x".
TEST(MessageTest, PlainFormSpacesOnlyBetweenTwoNonStrings) {
  const Error err("boom");
  EXPECT_EQ(sprint({"a", "b"}, false), "ab");
  EXPECT_EQ(sprint({"count:", 3}, false), "count:3");
  EXPECT_EQ(sprint({1, 2, "x", 3, true}, false), "1 2x3 true");
  EXPECT_EQ(sprint({"took", 2s, err, "!"}, false), "took2s boom!");
  EXPECT_EQ(sprint({"", 1, ""}, false), "1") << "an empty string is still a string";
  EXPECT_EQ(sprint({}, false), "");
}

// The newline is added even if the last operand ends with one, and also when there are no
// operands.
TEST(MessageTest, LnFormJoinsAllWithSpacesAndEndsWithNewline) {
  EXPECT_EQ(sprint({"a", "b", 1, 2, false}, true), "a b 1 2 false\n");
  EXPECT_EQ(sprint({"x\n"}, true), "x\n\n");
  EXPECT_EQ(sprint({}, true), "\n");
}

}  // namespace
}  // namespace zt::log
