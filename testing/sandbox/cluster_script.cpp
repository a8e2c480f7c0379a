#include "testing/sandbox/cluster_script.h"

#include "core/uuid/uuid.h"

namespace zt::testing {

using Json = nlohmann::json;

void ClusterScript::show(const std::string& status, const std::vector<Instance>& instances) {
  std::vector<std::string> members;
  Json records = Json::array();
  for (const Instance& i : instances) {
    members.push_back(i.name);
    records.push_back(InstanceRecord(i.name, i.status));
  }
  aws_.Command(
      {{"op", "state"}, {"clusters", {ClusterRecord(status, members)}}, {"instances", records}});
}

void ClusterScript::newPassword() {
  // Replaces only this entry; the others go to the inventory again as Start set them.
  credentials_["pass"] = uuid::Rand();
  inventory_.SetCredentials(kClusterHostId, credentials_);
}

std::string ClusterScript::Start() {
  step_ = 0;
  credentials_ = {{"arn", kClusterArn},
                  {"user", "admin"},
                  {"sslEnabled", "true"},
                  {"sslKey", "sandbox-key-" + uuid::Rand()}};
  // Completes the new credentials and hands them over; until this call the inventory has not been
  // given the new key.
  newPassword();
  aws_.Command({{"op", "state"},
                {"tags",
                 {{kClusterArn,
                   {{{"Key", "env"}, {"Value", "prod"}}, {{"Key", "team"}, {"Value", "data"}}}}}}});
  show("available", {{"prod-1", "available"}, {"prod-2", "available"}});
  return "cluster prod is available with the instances prod-1 (writer) and prod-2; tags env=prod, "
         "team=data";
}

std::string ClusterScript::Next() {
  // The counter runs on: the sixth call sees 5, and 5 % 5 = 0 starts the loop again.
  switch (step_++ % 5) {
    case 0:
      show("modifying", {{"prod-1", "available"}, {"prod-2", "available"}, {"prod-3", "creating"}});
      return "cluster prod is modifying: prod-3 is being created";
    case 1:
      show("available",
           {{"prod-1", "available"}, {"prod-2", "available"}, {"prod-3", "available"}});
      return "cluster prod is available again, with prod-3";
    case 2:
      newPassword();
      return "the password in the docdb credentials of cluster host 42 changes";
    case 3:
      show("available", {{"prod-1", "available"}, {"prod-3", "available"}});
      return "prod-2 is deleted";
    default:
      // The same instances as after Start, so the loop can repeat; the password stays the one set
      // in case 2.
      show("available", {{"prod-1", "available"}, {"prod-2", "available"}});
      return "prod-2 is back and prod-3 is deleted";
  }
}

}  // namespace zt::testing
