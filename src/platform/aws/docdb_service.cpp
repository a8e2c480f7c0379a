/*
 * Sends the DocumentDB calls as query parameters and returns their parsed replies. Each client
 * method flattens its input into name and value pairs and passes them to Call with the matching
 * parser. The resolver builds what such a client needs, in order: a checked region, a session, an
 * endpoint, and a ServiceClient made from these.
 */
#include "platform/aws/docdb_service.h"

#include "platform/aws/docdb_reply.h"
#include "platform/aws/endpoint.h"

namespace zt::aws {
namespace {

constexpr char kVersion[] = "2014-10-31";

using Params = std::vector<std::pair<std::string, std::string>>;

// Calls the action and reads its reply with parse; a reply that does not read is an error naming
// the action.
template <class Output>
Result<Output> Call(ServiceClient& service, const std::string& action, const Params& params,
                    Result<Output> (*parse)(std::string_view)) {
  auto [resp, err] = service.CallQuery(action, kVersion, params);
  if (err) return {{}, err};
  auto [out, parseErr] = parse(resp.body);
  // Parser messages do not name the action, so it is added here; errors of CallQuery are passed on
  // as they are.
  if (parseErr) return {{}, Error(action + ": " + parseErr.message())};
  return {std::move(out), {}};
}

}  // namespace

Result<DescribeDBClustersOutput> DocdbClient::DescribeDBClusters(
    const DescribeDBClustersInput& in) {
  Params params;
  // Left out only when unset; an identifier that is set but empty is still sent.
  if (in.DBClusterIdentifier) params.emplace_back("DBClusterIdentifier", *in.DBClusterIdentifier);
  return Call(*service_, "DescribeDBClusters", params, ParseDescribeDBClusters);
}

Result<DescribeDBInstancesOutput> DocdbClient::DescribeDBInstances(
    const DescribeDBInstancesInput& in) {
  Params params;
  for (size_t i = 0; i < in.Filters.size(); ++i) {
    // Lists are numbered from 1: the second value of the first filter becomes
    // "Filters.Filter.1.Values.Value.2".
    const std::string f = "Filters.Filter." + std::to_string(i + 1);
    params.emplace_back(f + ".Name", in.Filters[i].Name);
    for (size_t j = 0; j < in.Filters[i].Values.size(); ++j) {
      params.emplace_back(f + ".Values.Value." + std::to_string(j + 1),
                          in.Filters[i].Values[j]);
    }
  }
  return Call(*service_, "DescribeDBInstances", params, ParseDescribeDBInstances);
}

Result<ListTagsForResourceOutput> DocdbClient::ListTagsForResource(
    const ListTagsForResourceInput& in) {
  return Call(*service_, "ListTagsForResource", {{"ResourceName", in.ResourceName}},
              ParseListTagsForResource);
}

Result<std::shared_ptr<docdbService>> awsDocdbResolver::Resolve(const std::string& region) {
  SessionOptions opts = base_;
  // Works on a copy, so base_ stays the same for every region and for concurrent calls.
  opts.region = region;
  // Checked before any session is set up. ResolveEndpoint checks the region only when it builds
  // the host name itself, so with an endpoint from the environment this is the check that counts.
  if (Error err = CheckRegion(region)) return {nullptr, err};
  auto [session, err] = NewSession(std::move(opts));
  if (err) return {nullptr, err};
  // "DocDB" selects the environment variable, "rds" is the first label of the default host name.
  auto [ep, epErr] = ResolveEndpoint(session.env, "DocDB", "rds", session.region);
  if (epErr) return {nullptr, epErr};
  auto service = std::make_shared<ServiceClient>(ServiceConfig{
      "rds", session.region, ep, session.credentials, session.sender, session.retry, session.now});
  return {std::make_shared<DocdbClient>(std::move(service)), {}};
}

}  // namespace zt::aws
