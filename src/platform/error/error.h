// Error values and runtime failures.
//
// Operations that can fail return an Error beside their result (or a Result<T>); an empty Error
// means success. Message texts are kept exactly as written by whoever made them. Both types are
// [[nodiscard]]: a caller handles the error, or drops it visibly with the reason beside it:
//   std::ignore = conn->Close();  // the read failed already; that error is the one reported
// Callers that act on what went wrong test the kind (net::IsEOF) or the system's error number,
// never the text.
// Runtime failures (misuse that must stop the task, such as sending on a closed channel) are raised
// with Panic and are caught only where they are turned into an exit status or a log line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace zt {

// The kinds of error that callers test for. Every other error is kOther, whatever its text.
enum class ErrorKind {
  kOther,
  kEOF,  // the end of a stream: a read found no more bytes (net::EOFError)
};

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message) : msg_(std::move(message)) {}
  Error(std::string message, ErrorKind kind) : msg_(std::move(message)), kind_(kind) {}

  // True when this holds an error.
  explicit operator bool() const { return msg_.has_value(); }
  // The message; empty for no error.
  const std::string& message() const;
  // What kind of error this is; kOther for no error and for errors made from a message alone.
  ErrorKind kind() const { return kind_; }
  // The system's error number when the error was made from one (PathError, SystemError); else 0.
  int errnum() const { return errnum_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  friend Error PathError(std::string_view op, std::string_view path, int errnum);
  // The same with a reason of the program's own in place of the system's text
  // ("read /dev/zero: not a regular file"); errnum() is still errnum.
  Error PathError(std::string_view op, std::string_view path, int errnum, std::string_view reason);
  friend Error PathError(std::string_view op, std::string_view path, int errnum,
                         std::string_view reason);
  friend Error SystemError(int errnum);

  std::optional<std::string> msg_;
  ErrorKind kind_ = ErrorKind::kOther;
  int errnum_ = 0;
};

// A value together with the error of the operation that made it: auto [v, err] = Op();
template <class T>
struct [[nodiscard]] Result {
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

// "<op> <path>: <reason>", e.g. "open /var/log/x.log: permission denied"; errnum() is errnum.
Error PathError(std::string_view op, std::string_view path, int errnum);
// The same with a reason of the program's own in place of the system's text
// ("read /dev/zero: not a regular file"); errnum() is still errnum.
Error PathError(std::string_view op, std::string_view path, int errnum, std::string_view reason);

// The reason alone, ErrnoText(errnum) ("no space left on device"); errnum() is errnum.
Error SystemError(int errnum);

// Raises a runtime failure with the given text.
[[noreturn]] void Panic(const std::string& text);

}  // namespace zt
