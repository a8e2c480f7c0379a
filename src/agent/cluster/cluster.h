// The cluster monitor: once per poll interval it reads the DocumentDB cluster of the cluster host
// through AWS and brings the service in line with it (instance hosts registered and deleted,
// shared credentials copied, status events, variables and tags queued for their senders).
//
// RunClusterMonitor is the task; MonitorCluster its poll loop, one cycle per tick of its
// subscription. The monitor record and the loop's values belong to the monitor's task alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agent/cluster/hosts_client.h"
#include "apiclient/client.h"
#include "checkin/state.h"
#include "core/polytick/polytick.h"
#include "platform/aws/docdb_service.h"
#include "platform/error/error.h"
#include "platform/runtime/chan.h"

namespace zt::agent {

using EventQueue = runtime::Chan<apiclient::Event>;
using VarsQueue = runtime::Chan<apiclient::StringMap>;
using TagsQueue = runtime::Chan<apiclient::TagsPayload>;

// Instance key to instance record.
using Instances = std::map<std::string, aws::DBInstance>;
// UUID to host record: the instance hosts the service has below the cluster host.
using ClusterHosts = std::map<std::string, apiclient::Host>;

// The type of the cluster host, of its instance hosts and of their credentials.
inline constexpr char kHostType[] = "docdb";

// The check-in name of the monitor's task.
inline constexpr char kMonitorTaskName[] = "MonitorDocumentDBCluster";

struct clusterMonitor {
  std::shared_ptr<polytick::Subscriber> subs;
  std::chrono::nanoseconds pollInterval{};
  std::shared_ptr<hostsClient> hosts;
  std::shared_ptr<EventQueue> events;  // none: no events are sent
  std::shared_ptr<VarsQueue> vars;     // none: no variables are sent
  std::shared_ptr<TagsQueue> tagsCh;   // none: no tags are read or sent
  std::shared_ptr<checkin::State> state;
  std::uint64_t hostID = 0;
  std::shared_ptr<aws::docdbResolver> resolver;
  std::shared_ptr<aws::docdbService> service;  // none until the first cycle makes one
};

// The values the poll loop keeps from one cycle to the next.
struct pollState {
  apiclient::Host clusterHost;  // its Credentials are those of the latest cycle
  apiclient::Host parentHost;
  std::string region{};  // the region the monitor's AWS client was made for
  std::optional<aws::DBCluster> previousCluster{};
  // The credentials digest of the last propagation that ran without error; none before the
  // first and after a failed one. Propagation is due while the cluster host's digest differs.
  std::optional<std::string> propagatedDigest{};
};

// The task: check-in state kMonitorTaskName, a subscription to the ticker under that name, the
// poll loop; when the loop ends (unless the ticker has finished) the process interrupts itself,
// so that the orderly stop ends it; during a stop under way that interrupt goes unheard. Queues
// may be absent; the ticker and the queues must outlive the task.
void RunClusterMonitor(std::shared_ptr<polytick::Ticker> ticker, std::shared_ptr<EventQueue> events,
                       std::shared_ptr<VarsQueue> vars, std::shared_ptr<TagsQueue> tagsCh,
                       std::shared_ptr<apiclient::Client> client, std::uint64_t hostId,
                       std::chrono::nanoseconds pollInterval,
                       std::shared_ptr<aws::docdbResolver> resolver);

// The poll loop: a cycle every pollInterval (whole seconds) from the next tick on. Returns when
// the tick queue is closed or an error ends the loop (then with the check-in state "Error").
void MonitorCluster(clusterMonitor& m);

// The loop's start: the cluster host and its parent. None when either cannot be fetched.
std::optional<pollState> startPolling(clusterMonitor& m);
// One cycle; false when its error ends the loop.
bool runCycle(clusterMonitor& m, pollState& s);

// The host with the id, fetched afresh.
Result<apiclient::Host> getHost(hostsClient& hosts, std::uint64_t id);
// The live "docdb" hosts below the cluster host; of two with one UUID the later one counts.
Result<ClusterHosts> getClusterHosts(hostsClient& hosts, std::uint64_t id);

// The UUID of an instance's host: hex MD5 of "docdb/<cluster host id>/<instance ARN>".
std::string instanceKey(std::uint64_t clusterHostId, const std::string& instanceArn);

}  // namespace zt::agent
