// The XML replies of AWS's query protocol: the DocumentDB management API, STS (role credentials,
// read through the whole client) and the XML error bodies of AWS services.
// Invariants: a reply reads as records or as an error, never as both; role credentials read
// without an error have both keys; an error reply always has a text that names its status.
#include <string>

#include "check.h"
#include "platform/aws/api_error.h"
#include "platform/aws/docdb_reply.h"
#include "platform/aws/sts_credentials.h"

namespace {

using namespace zt;

// Answers every request with the input as a successful reply.
class ReplySender : public aws::HttpSender {
 public:
  explicit ReplySender(std::string_view body) : body_(body) {}
  Result<aws::Response> Send(const aws::Request&) override {
    return {aws::Response{200, {}, std::string(body_)}, {}};
  }

 private:
  const std::string_view body_;
};

}  // namespace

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

  ServiceConfig sts;
  sts.signingName = "sts";
  sts.region = "us-east-1";
  sts.endpoint = {"https", "sts.us-east-1.amazonaws.com", "/"};
  sts.sender = std::make_shared<ReplySender>(xml);
  ServiceClient client(std::move(sts));
  if (auto [creds, err] = FetchRoleCredentials(client, "AssumeRole", {}, "fuzz"); !err) {
    Check(!creds.accessKeyId.empty() && !creds.secretAccessKey.empty(),
          "role credentials have both keys");
  }

  const Response resp{503, {{"x-amzn-RequestId", "req-1"}}, std::string(xml)};
  const ApiError e = ParseXmlError(resp);
  Check(e.Text().find("status code: 503") != std::string::npos, "an error text names its status");
  return 0;
}
