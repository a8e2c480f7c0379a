// Option value holders: the interface every option value implements, and the holders of the plain
// types (string, bool, signed and unsigned 64-bit integers, durations).
//
// A holder refers to a variable owned by the caller, which must outlive it. Set parses the text
// and changes the variable only when the text parses; a failure leaves the variable as it was.
// Errors are "parse error" for text that does not parse and "value out of range" for a number
// beyond the type's range. Not thread-safe: a holder and its variable are used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/text/text.h"

namespace zt::flag {

// An option's value: set from text, shown as text.
class Value {
 public:
  virtual ~Value() = default;
  // Sets the value from its text form.
  virtual Error Set(std::string_view text) = 0;
  // The current value in its text form.
  virtual std::string String() const = 0;
  // True for options that are switched on by their bare name ("-x" means "-x=true").
  virtual bool IsBoolFlag() const { return false; }
};

// Text as is.
class StringValue : public Value {
 public:
  explicit StringValue(std::string* p) : p_(p) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return *p_; }

 private:
  std::string* p_;
};

// "true"/"false"; accepts 1 t T TRUE true True 0 f F FALSE false False.
class BoolValue : public Value {
 public:
  explicit BoolValue(bool* p) : p_(p) {}
  Error Set(std::string_view text) override;
  std::string String() const override;
  bool IsBoolFlag() const override { return true; }

 private:
  bool* p_;
};

// Decimal; accepts a sign and a "0x", "0o" or "0", "0b" prefix (either case of the letter).
class IntValue : public Value {
 public:
  explicit IntValue(int64_t* p) : p_(p) {}
  Error Set(std::string_view text) override;
  std::string String() const override;

 private:
  int64_t* p_;
};

// Decimal; accepts a "0x", "0o" or "0", "0b" prefix (either case of the letter), no sign.
class UintValue : public Value {
 public:
  explicit UintValue(uint64_t* p) : p_(p) {}
  Error Set(std::string_view text) override;
  std::string String() const override;

 private:
  uint64_t* p_;
};

// The forms of zt::text::ParseDuration and FormatDuration ("1m30s", "500ms").
class DurationValue : public Value {
 public:
  explicit DurationValue(text::Duration* p) : p_(p) {}
  Error Set(std::string_view text) override;
  std::string String() const override;

 private:
  text::Duration* p_;
};

}  // namespace zt::flag
