// The classic text forms: durations (option values, intervals) and %q quoting (of every outside
// text that a message shows), with the number forms that configuration values are shown in.
// Invariants: a duration reads back from its text form, and so does every int64 duration; a
// quoted text is one line of printable bytes in quotes; numbers read back from both number forms.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "platform/text/text.h"

namespace {

using namespace zt;
using fuzz::Check;

void CheckDurationReadsBack(text::Duration d) {
  auto [back, err] = text::ParseDuration(text::FormatDuration(d));
  Check(!err && back == d, "a duration reads back from its text form");
}

void CheckNumberReadsBack(double v) {
  if (!std::isfinite(v)) return;
  for (const std::string& form : {text::FormatFloat(v), text::FormatFloatGeneral(v)}) {
    Check(std::strtod(form.c_str(), nullptr) == v, "a number reads back from its text form");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::Text(data, size);

  if (auto [d, err] = text::ParseDuration(in); !err) CheckDurationReadsBack(d);

  const std::string q = text::Quote(in);
  Check(q.size() >= 2 && q.front() == '"' && q.back() == '"', "a quoted text is in quotes");
  for (unsigned char c : q) Check(c >= 0x20 && c != 0x7f, "a quoted text has no control byte");

  std::string joined;
  for (std::string_view piece : text::Split(in, ',')) joined.append(piece).append(",");
  if (!joined.empty()) joined.pop_back();
  Check(joined == in, "the pieces of a list join to the list");

  if (size >= 8) {
    std::int64_t n;
    double v;
    std::memcpy(&n, data, 8);
    std::memcpy(&v, data, 8);
    CheckDurationReadsBack(text::Duration(n));
    CheckNumberReadsBack(v);
  }
  return 0;
}
