// What the message functions take: operand lists, joined the classic Sprint/Sprintln way, and
// compile-time checked {fmt} format strings, each carrying the caller's source position.
//
// An Operand refers to its value without copying it, so it must not outlive the full expression
// of the call it is passed to. Formatting happens only when a line is really written.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <concepts>
#include <cstdint>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/error/error.h"

namespace zt::log {

// The buffer a line is composed in; lines of usual length need no allocation.
using Buffer = fmt::memory_buffer;

// One value of an operand list. Strings count as strings for the join rule; numbers, bools,
// durations and errors do not.
class Operand {
 public:
  Operand(std::string_view s) : kind_(Kind::kString), s_(s) {}
  Operand(const char* s) : kind_(Kind::kString), s_(s ? s : "") {}
  Operand(const std::string& s) : kind_(Kind::kString), s_(s) {}
  template <std::same_as<bool> T>
  Operand(T b) : kind_(Kind::kBool), b_(b) {}
  template <std::signed_integral T>
  Operand(T v) : kind_(Kind::kSigned), i_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Operand(T v) : kind_(Kind::kUnsigned), u_(v) {}
  template <std::floating_point T>
  Operand(T v) : kind_(Kind::kFloat), f_(v) {}
  template <class Rep, class Period>
  Operand(std::chrono::duration<Rep, Period> d)
      : kind_(Kind::kDuration),
        i_(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}
  Operand(const Error& e) : kind_(Kind::kError), err_(&e) {}
  // Anything else is refused at compile time: pointers, enums and atomics would otherwise pass as
  // bools, and types that convert to a string would leave a dangling view.
  template <class T>
  Operand(T) = delete;

  bool IsString() const { return kind_ == Kind::kString; }

  // Appends the default text form: the string itself, decimal numbers, the shortest general form
  // of a float, "true"/"false", "1m30s" for durations, the message of an error or "<nil>".
  void AppendTo(Buffer& out) const;

 private:
  enum class Kind : std::uint8_t { kString, kSigned, kUnsigned, kFloat, kBool, kDuration, kError };
  Kind kind_;
  union {
    std::string_view s_;
    std::int64_t i_;
    std::uint64_t u_;
    double f_;
    bool b_;
    const Error* err_;
  };
};

// Appends the operands with a space only between two neighbours that are both not strings.
void AppendSprint(Buffer& out, std::span<const Operand> operands);
// Appends the operands joined by single spaces, then a newline.
void AppendSprintln(Buffer& out, std::span<const Operand> operands);

// The first operand of a list, with the caller's source position.
struct OperandAt {
  template <class T>
  requires std::constructible_from<Operand, const T&> OperandAt(
      const T& v, std::source_location where = std::source_location::current())
      : operand(v), where(where) {}
  Operand operand;
  std::source_location where;
};

// A format string checked at compile time against the argument types, with the caller's source
// position.
template <class... Args>
struct FormatAt {
  template <class S>
  requires std::convertible_to<const S&, fmt::string_view>
  consteval FormatAt(const S& s, std::source_location where = std::source_location::current())
      : format(s), where(where) {}
  fmt::format_string<Args...> format;
  std::source_location where;
};
template <class... Args>
using FormatFor = FormatAt<std::type_identity_t<Args>...>;

// Appends the operand list `first, rest...` joined as AppendSprint (ln = false) or
// AppendSprintln (ln = true).
template <class... Rest>
void AppendOperands(Buffer& out, bool ln, const Operand& first, const Rest&... rest) {
  const Operand all[] = {first, Operand(rest)...};
  ln ? AppendSprintln(out, all) : AppendSprint(out, all);
}

}  // namespace zt::log
