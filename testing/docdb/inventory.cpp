#include "testing/docdb/inventory.h"

#include <cstdlib>

#include "platform/digest/digest.h"

namespace zt::testing {

using Json = nlohmann::json;

std::string InstanceArn(const std::string& name) {
  return "arn:aws:rds:us-east-1:123456789012:db:" + name;
}

std::string InstanceKey(const std::string& name) {
  const std::string text = "docdb/" + std::to_string(kClusterHostId) + "/" + InstanceArn(name);
  return digest::Hex(digest::Md5(text));
}

Json InstanceRecord(const std::string& name, const std::string& status) {
  return {{"DBInstanceIdentifier", name},
          {"DBInstanceArn", InstanceArn(name)},
          {"DBInstanceStatus", status},
          {"DBClusterIdentifier", "prod"},
          {"Endpoint", {{"Address", name + ".docdb.local"}, {"Port", 27017}}}};
}

Json ClusterRecord(const std::string& status, const std::vector<std::string>& members) {
  Json list = Json::array();
  for (const std::string& m : members) {
    list.push_back({{"DBInstanceIdentifier", m}, {"IsClusterWriter", list.empty()}});
  }
  return {{"DBClusterIdentifier", "prod"},
          {"DBClusterArn", kClusterArn},
          {"Status", status},
          {"Engine", "docdb"},
          {"Port", 27017},
          {"DBClusterMembers", list}};
}

Inventory::Inventory() {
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
  credentials_[id] = credentials_[kClusterHostId];
  credentials_[id]["arn"] = arn;
}

void Inventory::AddInstanceHost(std::uint64_t id, const std::string& uuid, const std::string& name,
                                const Json& credentials) {
  std::lock_guard lock(mu_);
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
  credentials_[id] = credentials;
}

Json Inventory::Credentials(std::uint64_t id) {
  std::lock_guard lock(mu_);
  return credentials_[id];
}

bool Inventory::Has(std::uint64_t id) {
  std::lock_guard lock(mu_);
  return hosts_.contains(id);
}

service::Reply Inventory::Answer(const service::Request& r) {
  std::lock_guard lock(mu_);
  const std::string v2 = "/api/v2";
  if (!r.path.starts_with(v2)) return {.status = 404};
  const std::string path = r.path.substr(v2.size());
  const std::string credsSuffix = "/credentials";
  if (r.method == "GET" && path == "/hosts") return list(r.Param("host"));
  if (r.method == "PUT" && path == "/hosts" && r.query == "multi=true") return enroll(r.body);
  if (path.starts_with("/hosts/") && path.ends_with(credsSuffix)) {
    const std::uint64_t id = std::stoull(path.substr(7));
    if (r.method == "GET") return {.body = credentials_[id].dump()};
    credentials_[id] = Json::parse(r.body);
    return {};
  }
  if (r.method == "DELETE" && path.starts_with("/hosts/")) {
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
      if (h.value("cluster", 0u) == cluster) data.push_back(h);
  } else if (auto it = hosts_.find(std::strtoull(host.c_str(), nullptr, 10)); it != hosts_.end()) {
    data.push_back(it->second);
  }
  return {.body = Json{{"data", data}}.dump()};
}

service::Reply Inventory::enroll(const std::string& body) {
  Json data = Json::array(), results = Json::array();
  const Json request = Json::parse(body);
  for (const Json& entry : request["data"]) {
    Json h = entry["host"];
    if (h.value("id", 0u) == 0) {
      h["id"] = nextId_++;
      hosts_[h["id"]] = h;
      credentials_[h["id"]] = h["credentials"];
    }
    data.push_back({{"host", h}, {"agents", entry["agents"]}});
    results.push_back({{"statusCode", 200}});
  }
  return {.body = Json{{"data", data}, {"results", results}}.dump()};
}

}  // namespace zt::testing
