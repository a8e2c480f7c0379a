// Reads the XML replies of the DocumentDB management API (query protocol) into records. Absent
// elements stay absent; a malformed reply or value gives an error that says what is wrong (never
// a partial record). Pure; thread-safe.
#pragma once

#include <string_view>

#include "platform/aws/docdb_records.h"
#include "platform/error/error.h"

namespace zt::aws {

Result<DescribeDBClustersOutput> ParseDescribeDBClusters(std::string_view xml);
// A reply without its <DBInstances> list (empty or not) is malformed.
Result<DescribeDBInstancesOutput> ParseDescribeDBInstances(std::string_view xml);
Result<ListTagsForResourceOutput> ParseListTagsForResource(std::string_view xml);

}  // namespace zt::aws
