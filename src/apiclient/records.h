// The records exchanged with the monitoring service, and their JSON forms.
//
// Fields are written in the order declared here, under the keys noted beside them. Keys marked
// omitempty are left out when the value is empty; the others are always written, an absent
// (std::nullopt) list, map or string as null and an empty present list as []. Maps go out with
// their keys sorted. ToJson builds the document to encode (see json_wire.h for the text form);
// DecodeInto reads a decoded document into a record, ignoring unknown keys (see json_decode.h).
// Records are plain values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/json_decode.h"
#include "apiclient/json_wire.h"

namespace zt::apiclient {

using StringMap = std::map<std::string, std::string>;

// A monitored host as the service knows it.
struct Host {
  std::uint64_t ID = 0;                                // "id"; 0 in a registration of a new host
  std::string UUID{};                                  // "uuid"; registrations are matched by it
  std::uint32_t Created = 0;                           // "created"
  std::uint32_t Updated = 0;                           // "updated"
  std::uint32_t Deleted = 0;                           // "deleted"; 0 for a live host
  std::uint32_t LastSeen = 0;                          // "lastSeen"
  std::uint64_t Parent = 0;                            // "parent"; 0 for none
  std::uint64_t Cluster = 0;                           // "cluster"; 0 for none
  std::string Name{};                                  // "name"
  std::optional<std::string> DisplayName{};            // "displayName", left out when absent
  std::optional<std::vector<std::string>> Bindings{};  // "bindings"
  std::string Type{};                                  // "type"
  std::string Description{};                           // "description"
  std::int64_t Status = 0;                             // "status"; 0 for an active host
  std::optional<std::vector<KeptJson>> Tags{};         // "tags"; carried through unchanged
  std::string Os{};                                    // "os"
  std::string Arch{};                                  // "arch"
  StringMap Options{};                                 // "options", omitempty
  StringMap Credentials{};                             // "credentials", omitempty
  std::uint32_t Discovered = 0;                        // "discovered"
  bool Hidden = false;                                 // "hidden"
  bool IsNameUnique = false;                           // "isNameUnique"

  friend bool operator==(const Host&, const Host&) = default;
};

// An agent registered on a host.
struct Agent {
  std::string Agent{};               // "agent", e.g. "zt-docdb-query"
  std::uint64_t OsHost = 0;          // "osHost"
  std::uint64_t TargetHost = 0;      // "targetHost"
  std::string Version{};             // "version"
  std::string CurrentVersion{};      // "currentVersion"
  std::string CDNPath{};             // "cdnPath"
  std::string Checksum{};            // "checksum"
  std::string ChecksumSha256{};      // "checksumSha256"
  bool AutoUpgrade = false;          // "autoUpgrade"
  bool IsSupervisor = false;         // "isSupervisor"
  bool Running = false;              // "running"
  bool Enabled = false;              // "enabled"
  bool Active = false;               // "active"
  bool NeedsRestart = false;         // "needsRestart"
  std::int64_t CommandsPending = 0;  // "commandsPending"
  std::string Status{};              // "status"
  std::uint32_t LastSuccessTs = 0;   // "lastSuccessTs"
  std::uint32_t LastErrorTs = 0;     // "lastErrorTs"
  std::string LastErrorDesc{};       // "lastErrorDesc"
  std::string LastErrorEvent{};      // "lastErrorEvent"
  std::uint32_t LastSeen = 0;        // "lastSeen"
  StringMap Config{};                // "config", omitempty

  friend bool operator==(const struct Agent&, const struct Agent&) = default;
};

struct HostAgents {
  apiclient::Host Host{};                             // "host"
  std::optional<std::vector<struct Agent>> Agents{};  // "agents"

  friend bool operator==(const HostAgents&, const HostAgents&) = default;
};

// Body of a multi-host registration.
struct HostAgentsRequest {
  std::uint64_t Parent = 0;                       // "parent", omitempty: parent of all hosts
  std::optional<std::vector<HostAgents>> Data{};  // "data"
};

// The outcome of one registration entry (the service's "Result" record).
struct RegistrationResult {
  std::int64_t StatusCode = 0;  // "statusCode"; 200: registered or already known
  std::string Description{};    // "description", omitempty: the reason of a failure

  friend bool operator==(const RegistrationResult&, const RegistrationResult&) = default;
};

// Answer to a multi-host registration; element i of both lists answers element i of the request.
struct HostAgentsResponse {
  std::optional<std::vector<HostAgents>> Data{};             // "data"
  std::optional<std::vector<RegistrationResult>> Results{};  // "results"

  friend bool operator==(const HostAgentsResponse&, const HostAgentsResponse&) = default;
};

struct Tag {
  std::string Key{};    // "key"
  std::string Value{};  // "value"

  friend bool operator==(const Tag&, const Tag&) = default;
};

// A change of a host's tags.
struct TagsPayload {
  std::optional<std::vector<Tag>> Additions{};         // "additions": tags to set
  std::optional<std::vector<std::string>> Removals{};  // "removals": keys; "*" stands for all
};

// An event shown by the service.
struct Event {
  std::uint32_t Start = 0;   // "start"
  std::string UUID{};        // "uuid"
  std::uint64_t Host = 0;    // "host"
  std::string Type{};        // "type", e.g. "Agent Startup"
  std::string Category{};    // "category", omitempty
  std::string Group{};       // "group"
  std::string Metric{};      // "metric"
  double Duration = 0;       // "duration"
  std::string Level{};       // "level": "info" or "warn" in this system
  double Score = 0;          // "score"
  std::uint64_t Digest = 0;  // "digest", as a quoted decimal number
  std::string Message{};     // "message"
  std::string Meta{};        // "meta"
  std::string Action{};      // "action", omitempty
  std::uint32_t Alert = 0;   // "alert", omitempty
  bool Internal = false;     // "internal", omitempty
  bool Resolved = false;     // "resolved", omitempty
};

// One reported option.
struct ConfigElem {
  std::optional<std::string> Value{};  // "value"
  std::string Source{};                // "source", omitempty: "cmdline", "environ", ...
  bool Sensitive = false;              // "sensitive", omitempty
};

// Body of a configuration report.
struct ConfigData {
  std::map<std::string, ConfigElem> Elems{};  // "Elems": option name to its element
};

struct AgentTaskStatus {
  std::string Name{};    // "name"
  std::string Status{};  // "status": the task's state word
  std::string Event{};   // "event": text given with the state, empty when none
  std::uint32_t Ts = 0;  // "ts": time of the last state change
};

// Body of a check-in.
struct AgentStatus {
  std::int64_t Pid = 0;                  // "pid"
  std::string Version{};                 // "version"
  std::uint32_t Started = 0;             // "started"
  std::string Sha{};                     // "sha": source revision of the build
  std::uint32_t Ts = 0;                  // "ts": time of this check-in
  std::vector<AgentTaskStatus> Tasks{};  // "tasks": [] when there are none
};

// Answer of the host list.
struct hostList {
  std::optional<std::vector<Host>> Data{};  // "data"

  friend bool operator==(const hostList&, const hostList&) = default;
};

OrderedJson ToJson(const Host& h);
OrderedJson ToJson(const Agent& a);
OrderedJson ToJson(const HostAgents& ha);
OrderedJson ToJson(const HostAgentsRequest& r);
OrderedJson ToJson(const Tag& t);
OrderedJson ToJson(const TagsPayload& p);
OrderedJson ToJson(const Event& e);
OrderedJson ToJson(const ConfigElem& e);
OrderedJson ToJson(const ConfigData& c);
OrderedJson ToJson(const AgentTaskStatus& t);
OrderedJson ToJson(const AgentStatus& s);
OrderedJson ToJson(const StringMap& m);

template <class V>
void DecodeInto(Decoder& d, const V& v, Host& out);
template <class V>
void DecodeInto(Decoder& d, const V& v, Agent& out);
template <class V>
void DecodeInto(Decoder& d, const V& v, HostAgents& out);
template <class V>
void DecodeInto(Decoder& d, const V& v, RegistrationResult& out);
template <class V>
void DecodeInto(Decoder& d, const V& v, HostAgentsResponse& out);
template <class V>
void DecodeInto(Decoder& d, const V& v, hostList& out);

}  // namespace zt::apiclient
