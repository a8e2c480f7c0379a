#include "platform/error/error.h"

namespace zt {

const std::string& Error::message() const {
  static const std::string none;
  return msg_ ? *msg_ : none;
}

void Panic(const std::string& text) { throw RuntimeFailure(text); }

}  // namespace zt
