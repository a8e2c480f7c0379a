/*
 * Watches one DocumentDB cluster and keeps the hosts registered under its cluster host in step
 * with the instances AWS lists. RunClusterMonitor builds the monitor and hands it to
 * MonitorCluster, which fetches the cluster host and its parent once and then runs a cycle per
 * tick. A cycle goes from the host's credentials to the ARN, the AWS client of its region, the
 * cluster record, the known hosts and the instance list, and ends by registering and deleting
 * hosts. What must outlive a cycle, such as the previous cluster record and the propagated digest,
 * is kept in pollState.
 */
#include "agent/cluster/cluster.h"

#include <utility>

#include "agent/cluster/credentials.h"
#include "agent/cluster/instance_plan.h"
#include "agent/cluster/registrar.h"
#include "agent/cluster/status.h"
#include "agent/cluster/tags.h"
#include "agent/cluster/variables.h"
#include "core/signals/signals.h"
#include "log/log.h"
#include "platform/aws/arn.h"
#include "platform/digest/digest.h"
#include "platform/error/cleanup.h"

namespace zt::agent {
namespace {

using apiclient::Host;

// Ends the loop: the check-in state "Error"; the caller has logged why.
bool stop(clusterMonitor& m) {
  // The false result lets a cycle end the loop with a plain "return stop(m)". Failures that should
  // be retried on the next tick set the same state directly and return true instead.
  m.state->Error("");
  return false;
}

// Appends "<name> (<key>), " to a list for the log.
void appendEntry(std::string& list, const std::string& name, const std::string& key) {
  list += name + " (" + key + "), ";
}

// The list without its trailing ", ".
std::string listText(std::string list) {
  // Cuts exactly the two characters of the separator that appendEntry leaves behind; an empty list
  // passes through unchanged.
  if (list.ends_with(", ")) list.resize(list.size() - 2);
  return list;
}

// Copies the cluster host's shared credentials to the instance hosts whose copy differs; the
// digest counts as propagated only when every read and write succeeded.
void propagateCredentials(clusterMonitor& m, pollState& s, const ClusterHosts& clusterHosts,
                          const std::string& digest) {
  auto [differing, err] = checkCommonCredentials(m, clusterHosts, digest);
  // Skipped when the check failed, so hosts are written only from a complete comparison; err then
  // holds the first failure of either step.
  if (!err) err = setCommonCredentials(m, std::move(differing), s.clusterHost.Credentials);
  if (err) {
    m.state->Warn("");
    // An empty optional compares unequal to every digest, so the next cycle that reaches this step
    // tries again even if the credentials have not changed.
    s.propagatedDigest.reset();
    return;
  }
  s.propagatedDigest = digest;
}

}  // namespace

void RunClusterMonitor(std::shared_ptr<polytick::Ticker> ticker, std::shared_ptr<EventQueue> events,
                       std::shared_ptr<VarsQueue> vars, std::shared_ptr<TagsQueue> tagsCh,
                       std::shared_ptr<apiclient::Client> client, std::uint64_t hostId,
                       std::chrono::nanoseconds pollInterval,
                       std::shared_ptr<aws::docdbResolver> resolver) {
  std::shared_ptr<checkin::State> state =
      checkin::StartWithTimeout(kMonitorTaskName, std::chrono::nanoseconds(0));
  // Declared after state, which it captures by reference, and before m: on leaving the function m
  // is destroyed first, then Exit runs, while state is still alive.
  Cleanup leave([&state] { state->Exit(); });

  clusterMonitor m{.subs = ticker->Subscribe(state->Name()),
                   .pollInterval = pollInterval,
                   .hosts = std::make_shared<apiHostsClient>(std::move(client)),
                   .events = std::move(events),
                   .vars = std::move(vars),
                   .tagsCh = std::move(tagsCh),
                   .state = state,
                   .hostID = hostId,
                   .resolver = std::move(resolver),
                   .service = nullptr};
  MonitorCluster(m);
  // The loop ended on its own: the orderly stop ends the process. (Refused only when a signal
  // already waits in the queue, which stops the process as well.)
  if (!ticker->FinishCh().try_recv().closed) signals::SelfInterrupt();
  m.subs->Unsubscribe();
}

void MonitorCluster(clusterMonitor& m) {
  // The cast drops fractions of a second: an interval of 90.5 s gives a period of 90, and one
  // below a second gives 0.
  m.subs->SetPeriod(std::chrono::duration_cast<std::chrono::seconds>(m.pollInterval).count(), -1);
  // Deliveries start now, so that a tick during the start is kept for the first cycle.
  runtime::Chan<runtime::Time>& ticks = m.subs->C();
  // Both hosts are needed before the first cycle; if either fetch fails, the monitor ends without
  // waiting for a tick.
  std::optional<pollState> s = startPolling(m);
  if (!s) return;
  while (ticks.recv()) {
    if (!runCycle(m, *s)) return;
  }
}

std::optional<pollState> startPolling(clusterMonitor& m) {
  auto [clusterHost, err] = getHost(*m.hosts, m.hostID);
  if (err) {
    log::Warnf("Failed to fetch the cluster host {}: {}", m.hostID, err.message());
    stop(m);
    return std::nullopt;
  }
  auto [parentHost, parentErr] = getHost(*m.hosts, clusterHost.Parent);
  if (parentErr) {
    log::Warnf("Failed to fetch the parent host {}: {}", clusterHost.Parent, parentErr.message());
    stop(m);
    return std::nullopt;
  }
  return pollState{.clusterHost = std::move(clusterHost), .parentHost = std::move(parentHost)};
}

// Runs one cycle; false ends the monitor, true waits for the next tick. Failures up to the cluster
// record (credentials, ARN, AWS client, description) are final, while failed host or instance
// listings after it only mark the state and are tried again.
bool runCycle(clusterMonitor& m, pollState& s) {
  auto [credentials, credResp, credErr] = m.hosts->GetCredentials(m.hostID, kHostType);
  if (credErr || !credentials) {
    log::Warnf("Failed to fetch credentials for DocumentDB cluster host {}: {}", m.hostID,
               credErr ? credErr.message() : "<nil>");
    return stop(m);
  }
  // Refreshed in every cycle, because both the propagation and the registration of new instances
  // below take the credentials from this host.
  s.clusterHost.Credentials = *credentials;

  auto arnText = credentials->find("arn");
  if (arnText == credentials->end() || arnText->second.empty()) {
    log::Warn("DocumentDB cluster ARN is empty");
    return stop(m);
  }
  auto [arn, arnErr] = aws::ParseArn(arnText->second);
  if (arnErr) {
    log::Warnf("Failed to parse DocumentDB cluster ARN: {}", arnErr.message());
    return stop(m);
  }
  log::Debugln("DocumentDB cluster ARN:", arn.String());
  const std::string digest = calculateCommonCredsHash(credentials);

  // The client is kept between cycles and resolved anew only when the ARN names another region,
  // for example after a change from us-east-1 to eu-west-1.
  if (!m.service || arn.region != s.region) {
    auto [service, err] = m.resolver->Resolve(arn.region);
    if (err) {
      log::Warnf("Failed to create AWS session: {}", err.message());
      return stop(m);
    }
    m.service = std::move(service);
    s.region = arn.region;
  }

  auto [described, describeErr] = m.service->DescribeDBClusters({arn.String()});
  if (describeErr) {
    log::Warnf("Failed to describe DocumentDB cluster: {}", describeErr.message());
    return stop(m);
  }
  if (described.DBClusters.size() != 1) {
    log::Warnf("Describing DocumentDB cluster with ARN {} produced {} records, expected 1",
               arn.String(), described.DBClusters.size());
    return stop(m);
  }
  const aws::DBCluster& cluster = described.DBClusters[0];
  // Without its identifier the cluster's instances cannot be asked for: an answer naming no
  // cluster is as malformed as one holding no cluster.
  const std::string clusterId = cluster.DBClusterIdentifier.value_or("");
  if (clusterId.empty()) {
    log::Warnf(
        "Describing DocumentDB cluster with ARN {} produced a record without "
        "DBClusterIdentifier",
        arn.String());
    return stop(m);
  }
  // The status is judged against the record of the previous cycle. When the check says no, the
  // cycle ends early but still counts as normal, with the record stored for the next comparison.
  if (!checkClusterStatus(m, cluster, s.previousCluster)) {
    s.previousCluster = cluster;
    return true;
  }
  sendClusterVars(m, cluster);
  sendClusterTags(m, cluster);

  auto [clusterHosts, hostsErr] = getClusterHosts(*m.hosts, m.hostID);
  // Stored before the error check, so that a failed host listing does not leave the next cycle
  // comparing with an older record.
  s.previousCluster = cluster;
  if (hostsErr) {
    m.state->Error("");
    log::Warnf("Failed to fetch hosts for cluster {}: {}", m.hostID, hostsErr.message());
    return true;
  }
  if (log::Level() >= log::kDebug) {
    std::string known;
    for (const auto& [uuid, host] : clusterHosts) appendEntry(known, host.Name, uuid);
    log::Debugf("Known cluster hosts: {}", listText(known));
  }
  // With no hosts there is nothing to copy to and the digest stays unrecorded, so hosts that
  // appear later still get their copy. A failed propagation does not end the cycle.
  if (!clusterHosts.empty() && s.propagatedDigest != digest) {
    propagateCredentials(m, s, clusterHosts, digest);
  }

  auto [listed, instancesErr] = m.service->DescribeDBInstances({{{"db-cluster-id", {clusterId}}}});
  if (instancesErr) {
    m.state->Error("");
    log::Warnf("Failed to describe DocumentDB cluster instances: {}", instancesErr.message());
    return true;
  }
  instancePlan plan = planInstances(m.hostID, cluster, std::move(listed.DBInstances), clusterHosts);
  for (const leftOutInstance& out : plan.leftOut) {
    if (out.creating) {
      log::Printf("Cluster instance {} is being created", out.id);
    } else {
      log::Warnf("Cluster instance {} belongs to DocumentDB cluster {}, not {}: left out", out.id,
                 out.cluster, clusterId);
    }
  }
  // Checked before anything is registered or deleted: without an ARN an instance has no key to
  // match to a host, so this cycle leaves the hosts as they are.
  if (plan.withoutArn) {
    m.state->Error("");
    log::Warnf("Failed to describe DocumentDB cluster instances: instance {} has no ARN",
               *plan.withoutArn);
    return true;
  }
  if (log::Level() >= log::kDebug) {
    std::string known;
    for (const auto& [key, instance] : plan.instances) {
      appendEntry(known, instance.DBInstanceIdentifier.value_or(""), key);
    }
    log::Debugf("Known instances: {}", listText(known));
  }
  if (!plan.added.empty()) {
    std::string added;
    for (const std::string& key : plan.added) {
      // The lookup throws on a missing key, so every added key must also be in plan.instances.
      appendEntry(added, plan.instances.at(key).DBInstanceIdentifier.value_or(""), key);
    }
    log::Print("New cluster instances: " + listText(added));
    registerClusterHosts(m, plan.instances, clusterHosts, s.clusterHost, s.parentHost);
  }
  for (const Host& host : plan.held) {
    log::Warnf(
        "Not deleting host id {} {}({}): instance {} is still a member of DocumentDB "
        "cluster {}",
        host.ID, host.Name, host.UUID, host.Name, clusterId);
  }
  for (const Host& host : plan.deletions) deleteClusterHost(m, host);
  m.state->Ok();
  return true;
}

Result<Host> getHost(hostsClient& hosts, std::uint64_t id) {
  auto [list, resp, err] = hosts.List({{{"host", id}, {"nest", ""}, {"noCache", "true"}}});
  if (err) return {{}, err};
  // An empty list is an error too, so callers may use the host without checking that it was found.
  if (list.size() != 1) {
    return {{}, Error(fmt::format("unexpected response retrieving host {}", id))};
  }
  return {std::move(list[0]), {}};
}

Result<ClusterHosts> getClusterHosts(hostsClient& hosts, std::uint64_t id) {
  // For id 42 the filter reads "(^42 and not 42)", which keeps the cluster host itself out of the
  // result.
  auto [list, resp, err] = hosts.List(
      {{{"host", fmt::format("(^{} and not {})", id, id)}, {"nest", ""}, {"noCache", "true"}}});
  if (err) return {{}, err};
  ClusterHosts found;
  for (Host& h : list) {
    if (h.Status != 0 || h.Deleted != 0) continue;
    if (h.Type != kHostType) {
      log::Warnf("Unexpected host type {} for host {}({})", h.Type, h.Name, h.UUID);
      continue;
    }
    // The key is copied because h, which owns the UUID, is moved into the map by the same call. If
    // two hosts share a UUID, the later one replaces the earlier.
    std::string uuid = h.UUID;
    found.insert_or_assign(std::move(uuid), std::move(h));
  }
  return {std::move(found), {}};
}

std::string instanceKey(std::uint64_t clusterHostId, const std::string& instanceArn) {
  // Host 42 and ARN "arn:x" hash the text "docdb/42/arn:x" into 32 hex digits. The result depends
  // on nothing else, so it is the same after a restart, and the host id keeps one instance under
  // two cluster hosts apart. Changing the format changes every key.
  return digest::Hex(digest::Md5(fmt::format("docdb/{}/{}", clusterHostId, instanceArn)));
}

}  // namespace zt::agent
