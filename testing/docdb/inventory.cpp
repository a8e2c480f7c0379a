#include "testing/docdb/inventory.h"

#include <cstdlib>

#include "platform/digest/digest.h"

namespace zt::testing {

using Json = nlohmann::json;

std::string InstanceArn(const std::string& name) {
  return "arn:aws:rds:us-east-1:123456789012:db:" + name;
}

// For "db-1" the hashed text is "docdb/42/arn:aws:rds:us-east-1:123456789012:db:db-1". One
// differing character gives another key, so this must stay in step with how the agent builds it.
std::string InstanceKey(const std::string& name) {
  const std::string text = "docdb/" + std::to_string(kClusterHostId) + "/" + InstanceArn(name);
  return digest::Hex(digest::Md5(text));
}

namespace {

const char kKmsKey[] =
    "arn:aws:kms:us-east-1:123456789012:key/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const char kHostedZone[] = "ZNKXH85TT8WVW";

Json securityGroups() {
  // The braces nest three deep to make an array of one object. With one pair fewer it would be an
  // array of two key and value pairs.
  return Json::array({{{"VpcSecurityGroupId", "sg-0a1b2c3d4e5f60789"}, {"Status", "active"}}});
}

// A host record as the service answers it: every field of the record filled in, with tags,
// bindings and a description, over what the inventory keeps of it. Credentials are not part of a
// listing.
Json serviceHost(const Json& kept) {
  const std::string name = kept.value("name", "");
  Json h = {{"id", 0},
            {"uuid", ""},
            {"created", 1765432100},
            {"updated", 1766012345},
            {"deleted", 0},
            {"lastSeen", 1766054321},
            {"parent", 0},
            {"cluster", 0},
            {"name", name},
            {"displayName", name + " (DocumentDB, us-east-1)"},
            {"bindings", Json::array({"10.0.12.34:27017", name + ".docdb.local:27017",
                                      "arn:aws:rds:us-east-1:123456789012:db:" + name})},
            {"type", "docdb"},
            {"description", "Amazon DocumentDB instance " + name +
                                " of cluster prod in us-east-1a, registered by zt-docdb-control"},
            {"status", 0},
            {"tags", Json::array({{{"key", "env"}, {"value", "prod"}, {"source", "aws"}},
                                  {{"key", "team"}, {"value", "payments"}, {"source", "aws"}},
                                  {{"key", "tier"}, {"value", "database"}, {"source", "user"}}})},
            {"os", "linux"},
            {"arch", "x86_64"},
            {"options", {{"query-capture", "sniff"}}},
            {"discovered", 1765432100},
            {"hidden", false},
            {"isNameUnique", true}};
  // Kept fields replace the defaults above: host 42 is listed with parent 7 instead of 0, and host
  // 7 with type "os" instead of "docdb". A kept field without a default is added. Enrolled hosts
  // are stored with their "credentials" member, so it has to be left out here.
  for (const auto& [key, value] : kept.items()) {
    if (key != "credentials") h[key] = value;
  }
  return h;
}

}  // namespace

Json InstanceRecord(const std::string& name, const std::string& status) {
  Json subnets = Json::array();
  for (const char* zone : {"us-east-1a", "us-east-1b", "us-east-1c"}) {
    // zone[9] is the zone's letter: "us-east-1b" gives "subnet-0123456789abcdefb", so the three
    // subnets get different ids.
    subnets.push_back({{"SubnetIdentifier", std::string("subnet-0123456789abcdef") + zone[9]},
                       {"SubnetAvailabilityZone", {{"Name", zone}}},
                       {"SubnetStatus", "Active"}});
  }
  // "DbiResourceId" is "db-" and the first 26 of the 32 hex digits of the name's MD5, so an
  // instance keeps the same id however often its record is built.
  return {{"DBInstanceIdentifier", name},
          {"DBInstanceClass", "db.r6g.large"},
          {"Engine", "docdb"},
          {"DBInstanceStatus", status},
          {"Endpoint",
           {{"Address", name + ".docdb.local"}, {"Port", 27017}, {"HostedZoneId", kHostedZone}}},
          {"InstanceCreateTime", "2026-01-05T09:41:07.512Z"},
          {"PreferredBackupWindow", "07:00-07:30"},
          {"BackupRetentionPeriod", 1},
          {"VpcSecurityGroups", securityGroups()},
          {"AvailabilityZone", "us-east-1a"},
          {"DBSubnetGroup",
           {{"DBSubnetGroupName", "default"},
            {"DBSubnetGroupDescription", "default"},
            {"VpcId", "vpc-0fedcba9876543210"},
            {"SubnetGroupStatus", "Complete"},
            {"Subnets", subnets}}},
          {"PreferredMaintenanceWindow", "sun:09:00-sun:09:30"},
          {"PendingModifiedValues", Json::object()},
          {"EngineVersion", "5.0.0"},
          {"AutoMinorVersionUpgrade", true},
          {"PubliclyAccessible", false},
          {"DBClusterIdentifier", "prod"},
          {"StorageEncrypted", true},
          {"KmsKeyId", kKmsKey},
          {"DbiResourceId", "db-" + digest::Hex(digest::Md5(name)).substr(0, 26)},
          {"CACertificateIdentifier", "rds-ca-rsa2048-g1"},
          {"CopyTagsToSnapshot", false},
          {"PromotionTier", 1},
          {"DBInstanceArn", InstanceArn(name)}};
}

Json ClusterRecord(const std::string& status, const std::vector<std::string>& members) {
  Json list = Json::array();
  for (const std::string& m : members) {
    // list.empty() is evaluated before the push, so it is true for the first member only. The
    // order of the members therefore chooses the writer.
    list.push_back({{"DBInstanceIdentifier", m},
                    {"IsClusterWriter", list.empty()},
                    {"DBClusterParameterGroupStatus", "in-sync"},
                    {"PromotionTier", 1}});
  }
  // "MultiAZ" follows from the member count: false for none or one, true from two on. With no
  // members the cluster is still complete, with an empty member list and no writer.
  return {{"AvailabilityZones", {"us-east-1a", "us-east-1b", "us-east-1c"}},
          {"BackupRetentionPeriod", 1},
          {"DBClusterIdentifier", "prod"},
          {"DBClusterParameterGroup", "default.docdb5.0"},
          {"DBSubnetGroup", "default"},
          {"Status", status},
          {"EarliestRestorableTime", "2026-01-05T09:44:12.201Z"},
          {"Endpoint", "prod.cluster-c0sandbox.us-east-1.docdb.amazonaws.com"},
          {"ReaderEndpoint", "prod.cluster-ro-c0sandbox.us-east-1.docdb.amazonaws.com"},
          {"MultiAZ", members.size() > 1},
          {"Engine", "docdb"},
          {"EngineVersion", "5.0.0"},
          {"LatestRestorableTime", "2026-12-18T00:00:00Z"},
          {"Port", 27017},
          {"MasterUsername", "admin"},
          {"PreferredBackupWindow", "07:00-07:30"},
          {"PreferredMaintenanceWindow", "sun:09:00-sun:09:30"},
          {"ReadReplicaIdentifiers", Json::array()},
          {"DBClusterMembers", list},
          {"VpcSecurityGroups", securityGroups()},
          {"HostedZoneId", kHostedZone},
          {"StorageEncrypted", true},
          {"KmsKeyId", kKmsKey},
          {"DbClusterResourceId", "cluster-2J5QPCNAXKSHZ6YBRV3LWMTD4E"},
          {"DBClusterArn", kClusterArn},
          {"AssociatedRoles", Json::array()},
          {"ClusterCreateTime", "2026-01-05T09:30:00.118Z"},
          {"EnabledCloudwatchLogsExports", {"audit", "profiler"}},
          {"DeletionProtection", true}};
}

Inventory::Inventory() {
  // No lock is needed in the constructor, as no other task can have the object yet. Host 7 gets no
  // entry in credentials_.
  hosts_[kParentHostId] = {{"id", kParentHostId}, {"uuid", "parent"}, {"name", "vm"},
                           {"type", "os"},        {"os", "linux"},    {"arch", "x86_64"}};
  hosts_[kClusterHostId] = {{"id", kClusterHostId},
                            {"uuid", "cluster"},
                            {"name", "prod"},
                            {"type", "docdb"},
                            {"parent", kParentHostId}};
  credentials_[kClusterHostId] = {
      {"arn", kClusterArn}, {"user", "admin"}, {"pass", kClusterPassword}};
}

void Inventory::AddClusterHost(std::uint64_t id, const std::string& name, const std::string& arn) {
  std::lock_guard lock(mu_);
  hosts_[id] = {{"id", id},
                {"uuid", "cluster-" + std::to_string(id)},
                {"name", name},
                {"type", "docdb"},
                {"parent", kParentHostId}};
  // The copy is taken at this moment: credentials set for host 42 earlier are carried over, later
  // changes to them are not. Only the ARN differs afterwards.
  credentials_[id] = credentials_[kClusterHostId];
  credentials_[id]["arn"] = arn;
}

void Inventory::AddInstanceHost(std::uint64_t id, const std::string& uuid, const std::string& name,
                                const Json& credentials) {
  std::lock_guard lock(mu_);
  // The "cluster" field is what makes list find this host under host 42; its parent is host 7, as
  // for the cluster host itself.
  hosts_[id] = {{"id", id},
                {"uuid", uuid},
                {"name", name},
                {"type", "docdb"},
                {"parent", kParentHostId},
                {"cluster", kClusterHostId}};
  credentials_[id] = credentials;
}

void Inventory::SetCredentials(std::uint64_t id, const Json& credentials) {
  std::lock_guard lock(mu_);
  // Replaces the whole entry and does not require a host with this id.
  credentials_[id] = credentials;
}

Json Inventory::Credentials(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // An unknown id gives null, and operator[] leaves a null entry behind for it. The result is a
  // copy, so the caller can use it without the lock.
  return credentials_[id];
}

bool Inventory::Has(std::uint64_t id) {
  std::lock_guard lock(mu_);
  // Looks at hosts only: an id that has nothing but credentials is not there, and a deleted host
  // is gone although its credentials stay.
  return hosts_.contains(id);
}

// The routes are tried in order, and the credentials route must come before the deletion, whose
// prefix it shares. A path outside "/api/v2" gets a 404.
service::Reply Inventory::Answer(const service::Request& r) {
  std::lock_guard lock(mu_);
  const std::string v2 = "/api/v2";
  if (!r.path.starts_with(v2)) return {.status = 404};
  const std::string path = r.path.substr(v2.size());
  const std::string credsSuffix = "/credentials";
  if (r.method == "GET" && path == "/hosts") return list(r.Param("host"));
  if (r.method == "PUT" && path == "/hosts" && r.query == "multi=true") return enroll(r.body);
  if (path.starts_with("/hosts/") && path.ends_with(credsSuffix)) {
    // "/hosts/" is 7 characters long and stoull stops at the first non-digit, so
    // "/hosts/42/credentials" gives 42. A path without a number there throws.
    const std::uint64_t id = std::stoull(path.substr(7));
    // An id without credentials is answered with "null". Every method other than GET stores the
    // body as the new credentials.
    if (r.method == "GET") return {.body = credentials_[id].dump()};
    credentials_[id] = Json::parse(r.body);
    return {};
  }
  if (r.method == "DELETE" && path.starts_with("/hosts/")) {
    // Deleting an id that is not there succeeds as well, so a repeated deletion gets the same
    // answer.
    hosts_.erase(std::stoull(path.substr(7)));
    return {};
  }
  // Other writes get no body, as the agent expects of them; other reads (its configuration) "{}".
  return {.body = r.method == "GET" ? "{}" : ""};
}

service::Reply Inventory::list(const std::string& host) {
  Json data = Json::array();
  if (const std::size_t caret = host.find('^'); caret != std::string::npos) {
    // "(^<id> and not <id>)": the hosts below that cluster host
    const std::uint64_t cluster = std::strtoull(host.c_str() + caret + 1, nullptr, 10);
    for (auto& [id, h] : hosts_)
      if (h.value("cluster", 0u) == cluster) data.push_back(serviceHost(h));
  } else if (auto it = hosts_.find(std::strtoull(host.c_str(), nullptr, 10)); it != hosts_.end()) {
    data.push_back(serviceHost(it->second));
  }
  return {.body = Json{{"data", data}}.dump()};
}

service::Reply Inventory::enroll(const std::string& body) {
  Json data = Json::array(), results = Json::array();
  const Json request = Json::parse(body);
  // Each entry needs a "host" and an "agents" member, as a const JSON object cannot add a missing
  // key. Data and results are filled together, so they have the same length and order.
  for (const Json& entry : request["data"]) {
    Json h = entry["host"];
    // Only a host without an id, or with id 0, is new: it gets the next number, starting at 1000,
    // and is stored with its credentials. A host that already has an id is echoed back, and the
    // stored record stays as it is.
    if (h.value("id", 0u) == 0) {
      h["id"] = nextId_++;
      hosts_[h["id"]] = h;
      credentials_[h["id"]] = h["credentials"];
    }
    // h is added after the id was assigned, so the caller learns the new id from the reply.
    data.push_back({{"host", h}, {"agents", entry["agents"]}});
    results.push_back({{"statusCode", 200}});
  }
  return {.body = Json{{"data", data}, {"results", results}}.dump()};
}

}  // namespace zt::testing
