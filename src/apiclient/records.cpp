/*
 * Turns the service's records into JSON documents and decoded documents back into records.
 * Encoding nests: a body's ToJson calls the overloads of its parts, and one list template picks
 * the overload for its element type, so optional lists share a single rule for absent and empty.
 * Decoding mirrors this: each DecodeInto first checks that the value is an object, then passes its
 * keys one at a time to the Decoder given by the caller. Host, Agent and HostAgents go both ways,
 * so their keys must be spelled alike in both halves.
 */
#include "apiclient/records.h"

namespace zt::apiclient {
namespace {

// Has to stand above the list template: argument-dependent lookup for a std::string searches std,
// not this namespace, so a later declaration would not be found.
OrderedJson ToJson(const std::string& s) { return s; }
// Parsed back so that the value nests as JSON and not as a quoted string. The text must be valid
// JSON, or parse throws.
OrderedJson ToJson(const KeptJson& v) { return OrderedJson::parse(v.text()); }

// An absent list as null, a present one as an array of its elements.
template <class T>
OrderedJson ToJson(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  // Without array() an empty present list would stay a default document, which is null.
  OrderedJson out = OrderedJson::array();
  for (const T& item : *list) out.push_back(ToJson(item));
  return out;
}

}  // namespace

OrderedJson ToJson(const StringMap& m) { return OrderedJson(m); }

OrderedJson ToJson(const Host& h) {
  // OrderedJson keeps insertion order, so moving one of these assignments changes the encoded
  // text.
  OrderedJson j = OrderedJson::object();
  j["id"] = h.ID;
  j["uuid"] = h.UUID;
  j["created"] = h.Created;
  j["updated"] = h.Updated;
  j["deleted"] = h.Deleted;
  j["lastSeen"] = h.LastSeen;
  j["parent"] = h.Parent;
  j["cluster"] = h.Cluster;
  j["name"] = h.Name;
  // Depends on presence, not content: a present but empty name is still written as "".
  if (h.DisplayName) j["displayName"] = *h.DisplayName;
  j["bindings"] = ToJson(h.Bindings);
  j["type"] = h.Type;
  j["description"] = h.Description;
  j["status"] = h.Status;
  j["tags"] = ToJson(h.Tags);
  j["os"] = h.Os;
  j["arch"] = h.Arch;
  if (!h.Options.empty()) j["options"] = ToJson(h.Options);
  if (!h.Credentials.empty()) j["credentials"] = ToJson(h.Credentials);
  j["discovered"] = h.Discovered;
  j["hidden"] = h.Hidden;
  j["isNameUnique"] = h.IsNameUnique;
  return j;
}

// Every key but "config" is always written, so false and 0 go out explicitly.
OrderedJson ToJson(const Agent& a) {
  OrderedJson j = OrderedJson::object();
  j["agent"] = a.Agent;
  j["osHost"] = a.OsHost;
  j["targetHost"] = a.TargetHost;
  j["version"] = a.Version;
  j["currentVersion"] = a.CurrentVersion;
  j["cdnPath"] = a.CDNPath;
  j["checksum"] = a.Checksum;
  j["checksumSha256"] = a.ChecksumSha256;
  j["autoUpgrade"] = a.AutoUpgrade;
  j["isSupervisor"] = a.IsSupervisor;
  j["running"] = a.Running;
  j["enabled"] = a.Enabled;
  j["active"] = a.Active;
  j["needsRestart"] = a.NeedsRestart;
  j["commandsPending"] = a.CommandsPending;
  j["status"] = a.Status;
  j["lastSuccessTs"] = a.LastSuccessTs;
  j["lastErrorTs"] = a.LastErrorTs;
  j["lastErrorDesc"] = a.LastErrorDesc;
  j["lastErrorEvent"] = a.LastErrorEvent;
  j["lastSeen"] = a.LastSeen;
  if (!a.Config.empty()) j["config"] = ToJson(a.Config);
  return j;
}

// The host is always an object, even when default-constructed; only the agents can be null.
OrderedJson ToJson(const HostAgents& ha) {
  OrderedJson j = OrderedJson::object();
  j["host"] = ToJson(ha.Host);
  j["agents"] = ToJson(ha.Agents);
  return j;
}

OrderedJson ToJson(const HostAgentsRequest& r) {
  OrderedJson j = OrderedJson::object();
  if (r.Parent != 0) j["parent"] = r.Parent;
  j["data"] = ToJson(r.Data);
  return j;
}

OrderedJson ToJson(const Tag& t) {
  OrderedJson j = OrderedJson::object();
  j["key"] = t.Key;
  j["value"] = t.Value;
  return j;
}

// A default payload gives {"additions":null,"removals":null}; a present empty list gives []
// instead.
OrderedJson ToJson(const TagsPayload& p) {
  OrderedJson j = OrderedJson::object();
  j["additions"] = ToJson(p.Additions);
  j["removals"] = ToJson(p.Removals);
  return j;
}

OrderedJson ToJson(const Event& e) {
  OrderedJson j = OrderedJson::object();
  j["start"] = e.Start;
  j["uuid"] = e.UUID;
  j["host"] = e.Host;
  j["type"] = e.Type;
  if (!e.Category.empty()) j["category"] = e.Category;
  j["group"] = e.Group;
  j["metric"] = e.Metric;
  // JsonNumber writes 2.0 as 2 and leaves 2.5 as it is. A NaN or infinity passes through here and
  // makes Marshal refuse the whole document.
  j["duration"] = JsonNumber(e.Duration);
  j["level"] = e.Level;
  j["score"] = JsonNumber(e.Score);
  // Quoted because a reader that holds numbers as doubles would round digests above 2^53.
  j["digest"] = std::to_string(e.Digest);
  j["message"] = e.Message;
  j["meta"] = e.Meta;
  if (!e.Action.empty()) j["action"] = e.Action;
  if (e.Alert != 0) j["alert"] = e.Alert;
  if (e.Internal) j["internal"] = true;
  if (e.Resolved) j["resolved"] = true;
  return j;
}

OrderedJson ToJson(const ConfigElem& e) {
  OrderedJson j = OrderedJson::object();
  // Null marks an option without a value, distinct from "". Both branches are wrapped to give the
  // conditional one type.
  j["value"] = e.Value ? OrderedJson(*e.Value) : OrderedJson(nullptr);
  if (!e.Source.empty()) j["source"] = e.Source;
  if (e.Sensitive) j["sensitive"] = true;
  return j;
}

OrderedJson ToJson(const ConfigData& c) {
  // Starting from object() keeps an empty map as {}, not null.
  OrderedJson elems = OrderedJson::object();
  for (const auto& [name, elem] : c.Elems) elems[name] = ToJson(elem);
  OrderedJson j = OrderedJson::object();
  j["Elems"] = std::move(elems);
  return j;
}

OrderedJson ToJson(const AgentTaskStatus& t) {
  OrderedJson j = OrderedJson::object();
  j["name"] = t.Name;
  j["status"] = t.Status;
  j["event"] = t.Event;
  j["ts"] = t.Ts;
  return j;
}

OrderedJson ToJson(const AgentStatus& s) {
  // Tasks is a plain vector, which the template for optional lists does not match, so the array is
  // built here.
  OrderedJson tasks = OrderedJson::array();
  for (const AgentTaskStatus& t : s.Tasks) tasks.push_back(ToJson(t));
  OrderedJson j = OrderedJson::object();
  j["pid"] = s.Pid;
  j["version"] = s.Version;
  j["started"] = s.Started;
  j["sha"] = s.Sha;
  j["ts"] = s.Ts;
  j["tasks"] = std::move(tasks);
  return j;
}

// When the value is not an object, the function returns before reading a field and leaves out as
// it was.
template <class V>
void DecodeInto(Decoder& d, const V& v, Host& out) {
  if (!d.ExpectObject(v, "Host")) return;
  d.Field(v, "id", out.ID);
  d.Field(v, "uuid", out.UUID);
  d.Field(v, "created", out.Created);
  d.Field(v, "updated", out.Updated);
  d.Field(v, "deleted", out.Deleted);
  d.Field(v, "lastSeen", out.LastSeen);
  d.Field(v, "parent", out.Parent);
  d.Field(v, "cluster", out.Cluster);
  d.Field(v, "name", out.Name);
  d.Field(v, "displayName", out.DisplayName);
  d.Field(v, "bindings", out.Bindings);
  d.Field(v, "type", out.Type);
  d.Field(v, "description", out.Description);
  d.Field(v, "status", out.Status);
  d.Field(v, "tags", out.Tags);
  d.Field(v, "os", out.Os);
  d.Field(v, "arch", out.Arch);
  d.Field(v, "options", out.Options);
  d.Field(v, "credentials", out.Credentials);
  d.Field(v, "discovered", out.Discovered);
  d.Field(v, "hidden", out.Hidden);
  d.Field(v, "isNameUnique", out.IsNameUnique);
}

template <class V>
void DecodeInto(Decoder& d, const V& v, Agent& out) {
  if (!d.ExpectObject(v, "Agent")) return;
  d.Field(v, "agent", out.Agent);
  d.Field(v, "osHost", out.OsHost);
  d.Field(v, "targetHost", out.TargetHost);
  d.Field(v, "version", out.Version);
  d.Field(v, "currentVersion", out.CurrentVersion);
  d.Field(v, "cdnPath", out.CDNPath);
  d.Field(v, "checksum", out.Checksum);
  d.Field(v, "checksumSha256", out.ChecksumSha256);
  d.Field(v, "autoUpgrade", out.AutoUpgrade);
  d.Field(v, "isSupervisor", out.IsSupervisor);
  d.Field(v, "running", out.Running);
  d.Field(v, "enabled", out.Enabled);
  d.Field(v, "active", out.Active);
  d.Field(v, "needsRestart", out.NeedsRestart);
  d.Field(v, "commandsPending", out.CommandsPending);
  d.Field(v, "status", out.Status);
  d.Field(v, "lastSuccessTs", out.LastSuccessTs);
  d.Field(v, "lastErrorTs", out.LastErrorTs);
  d.Field(v, "lastErrorDesc", out.LastErrorDesc);
  d.Field(v, "lastErrorEvent", out.LastErrorEvent);
  d.Field(v, "lastSeen", out.LastSeen);
  d.Field(v, "config", out.Config);
}

template <class V>
void DecodeInto(Decoder& d, const V& v, HostAgents& out) {
  if (!d.ExpectObject(v, "HostAgents")) return;
  d.Field(v, "host", out.Host);
  d.Field(v, "agents", out.Agents);
}

template <class V>
void DecodeInto(Decoder& d, const V& v, RegistrationResult& out) {
  // "Result" is the service's name for this record, not the C++ type's.
  if (!d.ExpectObject(v, "Result")) return;
  d.Field(v, "statusCode", out.StatusCode);
  d.Field(v, "description", out.Description);
}

// The two lists are read independently and their lengths are not compared, so code that pairs them
// by index must check both.
template <class V>
void DecodeInto(Decoder& d, const V& v, HostAgentsResponse& out) {
  if (!d.ExpectObject(v, "HostAgentsResponse")) return;
  d.Field(v, "data", out.Data);
  d.Field(v, "results", out.Results);
}

template <class V>
void DecodeInto(Decoder& d, const V& v, hostList& out) {
  if (!d.ExpectObject(v, "hostList")) return;
  d.Field(v, "data", out.Data);
}

// The template bodies are visible only in this source file, so each record needs an instantiation
// for both Json and FastJson. A new record without its two lines compiles elsewhere but fails to
// link.
template void DecodeInto(Decoder&, const Json&, Host&);
template void DecodeInto(Decoder&, const FastJson&, Host&);
template void DecodeInto(Decoder&, const Json&, Agent&);
template void DecodeInto(Decoder&, const FastJson&, Agent&);
template void DecodeInto(Decoder&, const Json&, HostAgents&);
template void DecodeInto(Decoder&, const FastJson&, HostAgents&);
template void DecodeInto(Decoder&, const Json&, RegistrationResult&);
template void DecodeInto(Decoder&, const FastJson&, RegistrationResult&);
template void DecodeInto(Decoder&, const Json&, HostAgentsResponse&);
template void DecodeInto(Decoder&, const FastJson&, HostAgentsResponse&);
template void DecodeInto(Decoder&, const Json&, hostList&);
template void DecodeInto(Decoder&, const FastJson&, hostList&);

}  // namespace zt::apiclient
