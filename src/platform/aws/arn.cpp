/*
 * Converts between the text of an ARN and its five fields; parsing cuts from the left and stops
 * after the fourth field, so the resource keeps its own colons.
 */
#include "platform/aws/arn.h"

#include <array>

namespace zt::aws {

std::string Arn::String() const {
  return "arn:" + partition + ":" + service + ":" + region + ":" + account + ":" + resource;
}

Result<Arn> ParseArn(std::string_view text) {
  constexpr std::string_view kPrefix = "arn:";
  if (!text.starts_with(kPrefix)) return {{}, Error("arn: invalid prefix")};
  text.remove_prefix(kPrefix.size());
  std::array<std::string, 4> fields;
  // For "arn:aws:rds:us-east-1:123:cluster:x" the four passes take "aws", "rds", "us-east-1" and
  // "123", which leaves "cluster:x" as the resource.
  for (std::string& field : fields) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {{}, Error("arn: not enough sections")};
    field = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  return {Arn{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
              std::move(fields[3]), std::string(text)},
          {}};
}

}  // namespace zt::aws
