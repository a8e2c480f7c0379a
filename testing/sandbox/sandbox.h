// Sandbox: everything an agent talks to, on 127.0.0.1, for the demo and the tests.
//
// The monitoring service stand-in holds a small inventory (cluster host 42 "prod" with its "docdb"
// credentials, below host 7 "vm"); the AWS stand-in holds the DocumentDB cluster "prod", whose
// life a ClusterScript plays, one step per period, on a task of its own. Every request the
// service receives is printed as it is answered (see WirePrinter); requests without the
// sandbox's API token are refused. The API token and the AWS keys are made at random for each
// sandbox. Thread-safe.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/chan.h"
#include "platform/runtime/timer.h"
#include "testing/aws/aws_standin.h"
#include "testing/docdb/inventory.h"
#include "testing/sandbox/cluster_script.h"
#include "testing/sandbox/wire_printer.h"
#include "testing/service/server.h"

namespace zt::testing {

class Sandbox {
 public:
  // Starts both stand-ins and the script, printing to `out`, which must outlive the sandbox.
  // A runtime failure when a stand-in cannot start.
  Sandbox(runtime::Duration step, std::FILE* out);
  // Stops the script, then both stand-ins.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // What points an agent at the sandbox: environment entries "NAME=value", then options
  // "--name=value". With `masked`, secret values show as "****".
  std::vector<std::string> AgentSettings(bool masked) const;

  // Writes the lines, each behind the time of day and `who`, in one piece.
  void Print(std::string_view who, const std::vector<std::string>& lines);

 private:
  service::Reply answer(const service::Request& r);
  void play();

  std::FILE* out_;
  const runtime::Duration step_;
  const std::string token_;      // the service's API token
  const std::string awsSecret_;  // the secret of the AWS access key
  aws::AwsStandIn aws_;
  Inventory inventory_;
  WirePrinter printer_{kClusterHostId};
  ClusterScript script_{aws_, inventory_};
  service::Server service_;
  runtime::Chan<runtime::Unit> stop_{0};  // closed to end the script's task
  runtime::Chan<runtime::Unit> done_{0};  // closed by the script's task when it ends
};

}  // namespace zt::testing
