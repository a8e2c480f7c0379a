// ClusterScript: the scripted life of the DocumentDB cluster "prod" behind cluster host 42, on
// both sides: the cluster and its instances in the AWS stand-in, and the cluster host's "docdb"
// credentials in the service's inventory.
//
// Start sets the first state: the cluster available with the instances prod-1 (the writer) and
// prod-2, tags env=prod and team=data, and credentials with the ARN, a user, a random password,
// TLS on and a random key. Each Next takes one step of a loop that returns to that state:
//   1. prod-3 is being created while the cluster is "modifying";
//   2. prod-3 is up and the cluster "available" again;
//   3. the password in the cluster host's credentials changes (a new random one);
//   4. prod-2 is deleted;
//   5. prod-2 is back and prod-3 deleted.
// Not thread-safe: one owner, which also owns the AWS stand-in's use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "testing/aws/aws_standin.h"
#include "testing/docdb/inventory.h"

namespace zt::testing {

class ClusterScript {
 public:
  // Both must outlive the script.
  ClusterScript(aws::AwsStandIn& aws, Inventory& inventory) : aws_(aws), inventory_(inventory) {}

  // Sets the first state; returns what it is, in a line.
  std::string Start();
  // Takes the next step; returns what changed, in a line.
  std::string Next();

 private:
  struct Instance {
    std::string name;
    std::string status;
  };
  // Shows the cluster in this status with these instances (all of them members, the first the
  // writer).
  void show(const std::string& status, const std::vector<Instance>& instances);
  void newPassword();

  aws::AwsStandIn& aws_;
  Inventory& inventory_;
  nlohmann::json credentials_;  // the cluster host's, as last set
  std::size_t step_ = 0;        // steps taken
};

}  // namespace zt::testing
