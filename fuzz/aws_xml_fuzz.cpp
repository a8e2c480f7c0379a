// The XML replies of the DocumentDB management API (query protocol) and the XML error bodies of
// AWS services.
// Invariants: a reply reads as records or as an error, never as both; an error reply always has
// a text that names its status.
#include <string>

#include "check.h"
#include "platform/aws/api_error.h"
#include "platform/aws/docdb_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::aws;
  using zt::fuzz::Check;
  const std::string_view xml = zt::fuzz::Text(data, size);

  if (auto [out, err] = ParseDescribeDBClusters(xml); err) {
    Check(out.DBClusters.empty(), "a malformed cluster reply gives no clusters");
  }
  if (auto [out, err] = ParseDescribeDBInstances(xml); err) {
    Check(out.DBInstances.empty(), "a malformed instance reply gives no instances");
  }
  if (auto [out, err] = ParseListTagsForResource(xml); err) {
    Check(out.TagList.empty(), "a malformed tag reply gives no tags");
  }

  const Response resp{503, {{"x-amzn-RequestId", "req-1"}}, std::string(xml)};
  const ApiError e = ParseXmlError(resp);
  Check(e.Text().find("status code: 503") != std::string::npos, "an error text names its status");
  return 0;
}
