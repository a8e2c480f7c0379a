/*
 * Turns operand lists into text: each join function walks its list in order and lets AppendTo add
 * one value, choosing the form by the operand's kind.
 */
#include "log/message.h"

#include <iterator>

#include "platform/text/text.h"

namespace zt::log {

void Operand::AppendTo(Buffer& out) const {
  auto append = [&out](std::string_view s) { out.append(s.data(), s.data() + s.size()); };
  // The kind tells which union member is live; reading another would be undefined.
  switch (kind_) {
    case Kind::kString:
      append(s_);
      break;
    case Kind::kSigned:
      fmt::format_to(std::back_inserter(out), "{}", i_);
      break;
    case Kind::kUnsigned:
      fmt::format_to(std::back_inserter(out), "{}", u_);
      break;
    case Kind::kFloat:
      append(text::FormatFloatGeneral(f_));
      break;
    case Kind::kBool:
      append(text::FormatBool(b_));
      break;
    case Kind::kDuration:
      append(text::FormatDuration(text::Duration(i_)));
      break;
    case Kind::kError:
      append(*err_ ? std::string_view(err_->message()) : std::string_view("<nil>"));
      break;
  }
}

void AppendSprint(Buffer& out, std::span<const Operand> operands) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    // Operands "a", 1, 2, "b" give "a1 2b".
    if (i > 0 && !operands[i].IsString() && !operands[i - 1].IsString()) out.push_back(' ');
    operands[i].AppendTo(out);
  }
}

void AppendSprintln(Buffer& out, std::span<const Operand> operands) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    if (i > 0) out.push_back(' ');
    operands[i].AppendTo(out);
  }
  // Added even for an empty list.
  out.push_back('\n');
}

}  // namespace zt::log
