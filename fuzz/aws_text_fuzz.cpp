// The small texts of the AWS layer that come from outside: ARNs (from the service's credentials),
// ISO 8601 times (in replies and credential documents) and the shared config and credentials
// files.
// Invariants: an ARN's text form is the text it was read from; a parsed INI file has lower-case,
// trimmed, non-empty keys and trimmed values.
#include <string>
#include <tuple>

#include "check.h"
#include "platform/aws/arn.h"
#include "platform/aws/shared_config.h"
#include "platform/aws/time_text.h"

namespace {

using zt::fuzz::Check;

bool Trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::aws;
  const std::string_view in = zt::fuzz::Text(data, size);

  if (auto [arn, err] = ParseArn(in); !err) {
    Check(arn.String() == in, "an ARN's text form is the text it was read from");
  }

  std::ignore = ParseIsoTime(in);

  if (auto [sections, err] = ParseIni(in); !err) {
    for (const auto& [name, keys] : sections) {
      for (const auto& [key, value] : keys) {
        Check(!key.empty() && Trimmed(key) && Trimmed(value), "INI keys and values are trimmed");
        for (char c : key) Check(!(c >= 'A' && c <= 'Z'), "INI keys are lower case");
      }
    }
  }
  return 0;
}
