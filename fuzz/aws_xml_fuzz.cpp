// The XML replies of AWS's query protocol: the DocumentDB management API, STS (role credentials,
// read through the whole client) and the XML error bodies of AWS services.
// Invariants: a reply reads as records or as an error, never as both; role credentials read
// without an error have both keys; an error reply always has a text that names its status; a
// document that the single-pass reading serves reads as pugixml reads it, element by element.
#include <string>

#include "check.h"
#include "platform/aws/api_error.h"
#include "platform/aws/docdb_reply.h"
#include "platform/aws/sts_credentials.h"
#include "platform/aws/xml_tree.h"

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

// True when the two trees have the same elements, names, order and texts.
bool SameTree(const zt::aws::XmlTree& a, const zt::aws::XmlTree& b) {
  if (a.size() != b.size()) return false;
  for (zt::aws::XmlTree::Index e = 0; e < a.size(); ++e) {
    if (a.Name(e) != b.Name(e) || a.FirstChild(e) != b.FirstChild(e) ||
        a.NextSibling(e) != b.NextSibling(e) || a.Text(e) != b.Text(e)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::aws;
  using zt::fuzz::Check;
  const std::string_view xml = zt::fuzz::Text(data, size);

  XmlTree fast, full;
  if (fast.ReadFast(xml)) {
    Check(!full.Read(xml), "a document read in a single pass is one that pugixml reads");
    Check(SameTree(fast, full), "a document read in a single pass reads as pugixml reads it");
  }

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
