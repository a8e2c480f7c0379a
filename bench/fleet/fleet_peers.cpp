// The service's side of a fleet: the service stand-in with N DocumentDB cluster hosts (ids 100000
// and up, below host 7, each naming its own cluster "fleet-<i>" in its "docdb" credentials), and
// the AWS stand-in's state for those clusters, two instances and a tag each.
//   fleet_peers N STATE_FILE
// Writes the state file (a "state" object for the AWS stand-in's --state option), prints
// "listening on <url>" and serves until its standard input closes.
#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "testing/docdb/inventory.h"
#include "testing/service/server.h"

namespace {

using nlohmann::json;
using zt::testing::ClusterRecord;
using zt::testing::InstanceRecord;

constexpr std::uint64_t kFirstHostId = 100000;
constexpr char kArnPrefix[] = "arn:aws:rds:us-east-1:123456789012:";

// The "prod" records of the test inventory, renamed for one cluster of the fleet.
json fleetState(int clusters) {
  json state = {{"clusters", json::array()}, {"instances", json::array()}, {"tags", json::object()}};
  for (int i = 0; i < clusters; ++i) {
    const std::string name = fmt::format("fleet-{}", i);
    const std::vector<std::string> members = {name + "-1", name + "-2"};
    json cluster = ClusterRecord("available", members);
    cluster["DBClusterIdentifier"] = name;
    cluster["DBClusterArn"] = kArnPrefix + std::string("cluster:") + name;
    state["tags"][cluster["DBClusterArn"].get<std::string>()] = {{{"Key", "fleet"}, {"Value", name}}};
    state["clusters"].push_back(cluster);
    for (const std::string& m : members) {
      json instance = InstanceRecord(m);
      instance["DBClusterIdentifier"] = name;
      state["instances"].push_back(instance);
    }
  }
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  int clusters = 0;
  if (argc != 3 || (clusters = std::atoi(argv[1])) <= 0) {
    std::fputs("usage: fleet_peers N STATE_FILE\n", stderr);
    return 2;
  }
  zt::testing::Inventory inventory;
  for (int i = 0; i < clusters; ++i) {
    inventory.AddClusterHost(kFirstHostId + i, fmt::format("fleet-{}", i),
                             kArnPrefix + fmt::format("cluster:fleet-{}", i));
  }
  if (!(std::ofstream(argv[2]) << json{{"state", fleetState(clusters)}}.dump())) {
    fmt::print(stderr, "fleet_peers: cannot write {}\n", argv[2]);
    return 1;
  }
  zt::service::Server service;
  if (zt::Error err = service.Start()) {
    fmt::print(stderr, "fleet_peers: {}\n", err.message());
    return 1;
  }
  service.Handle([&inventory](const zt::service::Request& r) { return inventory.Answer(r); });
  fmt::print("listening on {}\n", service.Url());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
