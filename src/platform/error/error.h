// Error values and runtime failures.
//
// Operations that can fail return an Error beside their result (or a Result<T>); an empty Error
// means success. Message texts are kept exactly as written by whoever made them.
// Runtime failures (misuse that must stop the task, such as sending on a closed channel) are raised
// with Panic and are caught only where they are turned into an exit status or a log line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zt {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : msg_(std::move(message)) {}

  // True when this holds an error.
  explicit operator bool() const { return msg_.has_value(); }
  // The message; empty for no error.
  const std::string& message() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::optional<std::string> msg_;
};

// A value together with the error of the operation that made it: auto [v, err] = Op();
template <class T>
struct Result {
  T value{};
  Error err;
};

// The exception type of runtime failures.
class RuntimeFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The system's text for an errno value in the lower-case form of the program's messages
// ("no such file or directory").
std::string ErrnoText(int errnum);

// "<op> <path>: <reason>", e.g. "open /var/log/x.log: permission denied".
Error PathError(std::string_view op, std::string_view path, int errnum);

// Raises a runtime failure with the given text.
[[noreturn]] void Panic(const std::string& text);

}  // namespace zt
