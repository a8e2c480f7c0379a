/*
 * Builds error values from errno numbers and text, and raises runtime failures as exceptions.
 */
#include "platform/error/error.h"

#include <cctype>
#include <cstring>

namespace zt {

const std::string& Error::message() const {
  // A static empty string lets message() return a reference even when there is no error.
  static const std::string none;
  return msg_ ? *msg_ : none;
}

std::string ErrnoText(int errnum) {
  char buf[128];
  // This relies on the GNU strerror_r, which returns the text and may leave buf unused.
  std::string reason = strerror_r(errnum, buf, sizeof buf);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error PathError(std::string_view op, std::string_view path, int errnum) {
  return PathError(op, path, errnum, ErrnoText(errnum));
}

Error PathError(std::string_view op, std::string_view path, int errnum, std::string_view reason) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += reason;
  Error err(std::move(text));
  err.errnum_ = errnum;
  return err;
}

Error SystemError(int errnum) {
  Error err(ErrnoText(errnum));
  err.errnum_ = errnum;
  return err;
}

void Panic(const std::string& text) { throw RuntimeFailure(text); }

}  // namespace zt
