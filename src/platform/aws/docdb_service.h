// The Amazon DocumentDB management API as the cluster monitor uses it.
//
// docdbService: the three calls, with the request and reply records of the API.
// docdbResolver: makes a docdbService for a region.
// awsDocdbResolver: the real one; each Resolve sets up a session that sets only the region
// (credentials, retries and endpoints are the defaults of session.h) and a client of the
// DocumentDB API on it: served at the RDS endpoint ("rds.<region>...", or AWS_ENDPOINT_URL_DOCDB
// / AWS_ENDPOINT_URL), signed as "rds", query protocol version 2014-10-31. Its HTTP traffic goes
// through the process's default HTTP client of the moment Resolve runs.
// Errors of the calls read "<Action>: ..." as ServiceClient makes them, or name a malformed reply.
// All are thread-safe.
#pragma once

#include <memory>
#include <string>

#include "platform/aws/docdb_records.h"
#include "platform/aws/service_client.h"
#include "platform/aws/session.h"

namespace zt::aws {

class docdbService {
 public:
  virtual ~docdbService() = default;
  virtual Result<DescribeDBClustersOutput> DescribeDBClusters(
      const DescribeDBClustersInput& in) = 0;
  // Only the first page of the reply is read.
  virtual Result<DescribeDBInstancesOutput> DescribeDBInstances(
      const DescribeDBInstancesInput& in) = 0;
  virtual Result<ListTagsForResourceOutput> ListTagsForResource(
      const ListTagsForResourceInput& in) = 0;
};

class docdbResolver {
 public:
  virtual ~docdbResolver() = default;
  virtual Result<std::shared_ptr<docdbService>> Resolve(const std::string& region) = 0;
};

// The DocumentDB client over a ServiceClient.
class DocdbClient : public docdbService {
 public:
  explicit DocdbClient(std::shared_ptr<ServiceClient> service) : service_(std::move(service)) {}

  Result<DescribeDBClustersOutput> DescribeDBClusters(const DescribeDBClustersInput& in) override;
  Result<DescribeDBInstancesOutput> DescribeDBInstances(
      const DescribeDBInstancesInput& in) override;
  Result<ListTagsForResourceOutput> ListTagsForResource(
      const ListTagsForResourceInput& in) override;

 private:
  const std::shared_ptr<ServiceClient> service_;
};

class awsDocdbResolver : public docdbResolver {
 public:
  // base: the session options apart from the region (tests change them; the agent keeps them).
  explicit awsDocdbResolver(SessionOptions base = {}) : base_(std::move(base)) {}
  Result<std::shared_ptr<docdbService>> Resolve(const std::string& region) override;

 private:
  const SessionOptions base_;
};

}  // namespace zt::aws
