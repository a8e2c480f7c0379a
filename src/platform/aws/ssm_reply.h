// Reads the JSON 1.1 reply of Systems Manager GetParametersByPath into its record. Absent members
// stay absent; malformed JSON or a member of the wrong type gives an error that never quotes the
// reply (parameter values may be secrets). Pure; thread-safe.
#pragma once

#include <string_view>

#include "platform/aws/ssm_records.h"
#include "platform/error/error.h"

namespace zt::aws {

Result<GetParametersByPathOutput> ParseGetParametersByPath(std::string_view json);

}  // namespace zt::aws
