/*
 * Registers the cluster's instances as hosts and deletes single hosts, reporting failures instead
 * of returning them. registerClusterHosts builds one entry per instance, sends them in one call,
 * then checks the answer entry by entry against what it sent; a single entry that fails makes the
 * whole round an error. The check-in state and the event queue come from the monitor record, and
 * event builds the messages for that queue.
 */
#include "agent/cluster/registrar.h"

#include <algorithm>
#include <vector>

#include "agent/cluster/credentials.h"
#include "core/ts/ts.h"
#include "core/uuid/uuid.h"
#include "log/log.h"

namespace zt::agent {
namespace {

using apiclient::Host;
using apiclient::HostAgents;

// "<address>:<port>"; an absent address is empty, an absent port 0.
std::string binding(const aws::Endpoint& ep) {
  // An endpoint with address "db1" and no port gives "db1:0".
  return ep.Address.value_or("") + ":" + std::to_string(ep.Port.value_or(0));
}

// The host record and the two agents of a new instance, which has an endpoint.
HostAgents newInstanceHost(const std::string& key, const aws::DBInstance& instance,
                           const Host& clusterHost, const Host& parentHost) {
  const aws::Endpoint& ep = *instance.Endpoint;
  const std::string bind = binding(ep);
  Host h;
  h.UUID = key;
  // The new host gets the same parent as the cluster host; its tie to the cluster is the Cluster
  // field alone.
  h.Parent = clusterHost.Parent;
  h.Cluster = clusterHost.ID;
  h.Name = instance.DBInstanceIdentifier.value_or("");
  h.Type = kHostType;
  h.Description = "DocumentDB instance listening on " + bind;
  h.Os = parentHost.Os;
  h.Arch = parentHost.Arch;
  h.Options = {{"query-capture", "sniff"}};
  h.Credentials = {{"host", ep.Address.value_or("")},
                   {"port", std::to_string(ep.Port.value_or(0))}};
  for (std::string_view k : kSharedCredentialKeys) {
    const std::string key(k);
    // A key the cluster host lacks stays absent and is not set to an empty value, since
    // calculateCommonCredsHash tells the two apart.
    if (auto it = clusterHost.Credentials.find(key); it != clusterHost.Credentials.end()) {
      h.Credentials[key] = it->second;
    }
  }
  std::vector<apiclient::Agent> agents(2);
  agents[0].Agent = "zt-docdb-query";
  agents[1].Agent = "zt-docdb-metrics";
  for (apiclient::Agent& a : agents) a.Config = {{"binding", bind}};
  return {std::move(h), std::move(agents)};
}

// A failure worth a warning only: the service may have taken the registration after all.
bool transient(const Error& err, const std::optional<apiclient::ApiResponse>& resp) {
  // The response may be absent, so the text is tested first. A 503 is transient; a 404 is not,
  // unless its message contains "timeout" in lower case.
  return err.message().find("timeout") != std::string::npos ||
         (resp && resp->StatusCode >= 500 && resp->StatusCode <= 599);
}

}  // namespace

void registerClusterHosts(clusterMonitor& m, const Instances& instances,
                          const ClusterHosts& clusterHosts, const Host& clusterHost,
                          const Host& parentHost) {
  std::vector<HostAgents> sent;
  for (const auto& [key, instance] : instances) {
    if (auto known = clusterHosts.find(key); known != clusterHosts.end()) {
      sent.push_back({known->second, std::nullopt});
    } else if (instance.Endpoint) {
      sent.push_back(newInstanceHost(key, instance, clusterHost, parentHost));
    } else {
      // The instance is not sent and so does not count as a failure below. It still has no host,
      // so a later call that sees its endpoint treats it as new.
      log::Warnf("DocumentDB instance {} endpoint is unknown",
                 instance.DBInstanceIdentifier.value_or(""));
    }
  }
  const std::size_t n = sent.size();

  // The entries are not moved into the request, because the loop below compares the answer with
  // them.
  auto [answer, resp, err] =
      m.hosts->RegisterMultiple(apiclient::HostAgentsRequest{clusterHost.Parent, sent});
  if (err) {
    log::Warnf("Error in host registration: {}", err.message());
    if (transient(err, resp)) {
      m.state->Warn("");
      return;
    }
    m.state->Error("");
    if (m.events) m.events->send(event(clusterHost.ID, "Host Registration", "warn", err.message()));
    return;
  }

  // An absent list counts as empty, which leaves nothing matched and makes all n entries failures.
  const std::vector<HostAgents> data = std::move(answer.Data).value_or(std::vector<HostAgents>{});
  const std::vector<apiclient::RegistrationResult> results =
      std::move(answer.Results).value_or(std::vector<apiclient::RegistrationResult>{});
  std::size_t matched = n;
  if (data.size() != n || results.size() != n) {
    log::Warnf("Registration of {} host(s) returned {} data and {} result item(s)", n, data.size(),
               results.size());
    // Only positions present in all three lists can be compared. With 3 sent, 3 data and 2 result
    // items, matched is 2 and the third entry can never count as a success.
    matched = std::min({n, data.size(), results.size()});
  }
  std::size_t successes = 0;
  for (std::size_t j = 0; j < matched; j++) {
    const Host& mine = sent[j].Host;
    const Host& theirs = data[j].Host;
    // Status 200 is not enough: the host returned at this position must also have the UUID and
    // type that were sent, or the entry is not counted.
    if (results[j].StatusCode != 200) {
      const std::string text = results[j].Description.empty()
                                   ? fmt::format("HTTP Status Code: {}", results[j].StatusCode)
                                   : results[j].Description;
      log::Warnf("Error registering host {}: {}", mine.UUID, text);
    } else if (theirs.UUID != mine.UUID || theirs.Type != mine.Type) {
      log::Warnf("Attempt to register {} host {} returned {} host {} (index {})", mine.Type,
                 mine.UUID, theirs.Type, theirs.UUID, j);
    } else if (clusterHosts.contains(mine.UUID)) {
      log::Printf("Host {} already known with id {}", mine.UUID, theirs.ID);
      successes++;
    } else {
      log::Printf("Host {} registered successfully with id {}", mine.UUID, theirs.ID);
      successes++;
    }
  }

  // Entries beyond matched are among the failures: with 3 sent, 2 matched and both good, the
  // message says 1 out of 3. Unlike a failed call, a 5xx status of a single entry is an error here
  // too.
  if (successes < n) {
    const std::string message =
        fmt::format("Registration failed for {} out of {} host(s)", n - successes, n);
    log::Warn(message);
    m.state->Error("");
    if (m.events) m.events->send(event(clusterHost.ID, "Host Registration", "warn", message));
    return;
  }
  log::Printf("Registration successful for {} host(s)", n);
}

// Nothing is returned, so a caller can learn of a failure only from the check-in state.
void deleteClusterHost(clusterMonitor& m, const Host& host) {
  if (Error err = m.hosts->Delete(host.ID).err) {
    log::Warnf("Error deleting host id {} {}({}): {}", host.ID, host.Name, host.UUID,
               err.message());
    m.state->Warn("");
    return;
  }
  log::Printf("Deleted host id {} {}({})", host.ID, host.Name, host.UUID);
}

apiclient::Event event(std::uint64_t hostId, std::string type, std::string level,
                       std::string message) {
  apiclient::Event e;
  e.Start = ts::Now();
  e.UUID = uuid::Rand();
  e.Host = hostId;
  e.Type = std::move(type);
  e.Level = std::move(level);
  e.Message = std::move(message);
  return e;
}

}  // namespace zt::agent
