/*
 * Turns a request and its reply into readable lines. Describe strips the API prefix, parses both
 * bodies and hands them to describe, which picks a formatter by path and method; an empty result
 * means the request is not known and falls back to method and path. Some formatters also store
 * what they saw, so that later lines can name hosts and tell what changed. That memory is guarded
 * by mu_, which host() and learn() lock themselves, so no formatter may call them while holding
 * it.
 */
#include "testing/sandbox/wire_printer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace zt::testing {
namespace {

using Json = nlohmann::json;

constexpr char kMask[] = "****";
constexpr std::string_view kApi = "/api/v2";

// The number at the front of `s` (up to the next "/" or the end), or none.
std::optional<std::uint64_t> leadingId(std::string_view s) {
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  // The digits must run to the end or to a "/": "42" and "42/tags" give 42, while "42x", an empty
  // text and a number too large for 64 bits give none.
  if (ec != std::errc() || end == s.data() || (end != s.data() + s.size() && *end != '/')) {
    return std::nullopt;
  }
  return id;
}

// A JSON value as text: strings without quotes, anything else in its JSON form.
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// A missing key and a value that is no object both give "", which callers take as absent. A key
// holding JSON null gives the text "null" instead.
std::string field(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) ? text(object[key]) : "";
}

// "key=value, ..." in the map's order, secret values masked.
std::string credentialList(const Json& creds) {
  std::string out;
  if (!creds.is_object()) return "none";
  for (const auto& [k, v] : creds.items()) {
    if (!out.empty()) out += ", ";
    // The name alone decides on masking, so "user" shows its value and "sslKey" shows "****".
    out += k + "=" + (IsSecretName(k) ? kMask : text(v));
  }
  return out.empty() ? "none" : out;
}

// "a, b, c"
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// Names only, in sorted order. Lines about credentials read and configuration fetched use this, so
// they show which keys are there without the values.
std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  if (object.is_object()) {
    for (const auto& [k, v] : object.items()) keys.push_back(k);
  }
  return keys;
}

// The values expected to match between the cluster host and the hosts that share its credentials.
// Other keys, such as the ARN, are left out of the comparison.
const char* kSharedKeys[] = {"user", "pass", "sslEnabled", "sslKey"};

// A key absent on both sides counts as equal, one present on a single side as different. Values
// compare as JSON, so true and "true" differ.
bool sameShared(const Json& a, const Json& b) {
  for (const char* k : kSharedKeys) {
    const bool inA = a.is_object() && a.contains(k), inB = b.is_object() && b.contains(k);
    if (inA != inB || (inA && a[k] != b[k])) return false;
  }
  return true;
}

Json parsed(const std::string& body) {
  // With exceptions off, a malformed body becomes a discarded value instead of a throw. Calling
  // value() on that, or on the null of an empty body, throws later and is caught in Describe.
  return body.empty() ? Json() : Json::parse(body, nullptr, false);
}

}  // namespace

bool IsSecretName(const std::string& name) {
  std::string lower = name;
  // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  for (const char* word : {"pass", "key", "secret", "token"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> WirePrinter::Describe(const service::Request& r,
                                               const service::Reply& reply) {
  Lines lines;
  if (r.path.starts_with(kApi)) {
    try {  // the JSON library reports a value of another type than expected by throwing
      lines = describe(r, r.path.substr(kApi.size()), parsed(r.body), parsed(reply.body));
    } catch (const Json::exception& e) {
      // A body of an unexpected shape costs only the details; the request still gets its line.
      lines = {fmt::format("{} {} (unexpected content: {})", r.method, r.path, e.what())};
    }
  }
  // Must come before the status is added, since front() needs at least one line.
  if (lines.empty()) lines.push_back(r.method + " " + r.path);
  if (reply.status != 200) lines.front() += fmt::format(" -> answered {}", reply.status);
  return lines;
}

WirePrinter::Lines WirePrinter::describe(const service::Request& r, const std::string& path,
                                         const Json& sent, const Json& answer) {
  const std::string& m = r.method;
  if (path == "/events" && m == "POST") {
    return {fmt::format("event \"{}\" ({}) for host {}: {}", field(sent, "type"),
                        field(sent, "level"), host(sent.value("host", std::uint64_t{0})),
                        field(sent, "message"))};
  }
  if (path == "/hosts" && m == "GET") return hostList(r.Param("host"), answer);
  if (path == "/hosts" && m == "PUT" && r.query == "multi=true") return registration(sent, answer);
  if (!path.starts_with("/hosts/")) return {};
  // 7 is the length of "/hosts/". A segment that is no number gives no lines, and so the fallback
  // in Describe.
  const std::optional<std::uint64_t> id = leadingId(std::string_view(path).substr(7));
  if (!id) return {};
  // What follows the id, with its slash: "/hosts/42/tags" gives "/tags". For "/hosts/42" find
  // returns npos, which min turns into the path's size, so rest is empty.
  const std::string rest = path.substr(std::min(path.find('/', 7), path.size()));
  if (rest.empty() && m == "DELETE") return {"delete host " + host(*id)};
  if (rest == "/credentials") return credentials(r, *id, sent, answer);
  if (rest == "/variables" && m == "PUT") return variables(*id, sent);
  if (rest == "/tags" && m == "PUT") {
    std::vector<std::string> add, remove;
    for (const Json& t : sent.value("additions", Json::array())) {
      add.push_back(field(t, "key") + "=" + field(t, "value"));
    }
    for (const Json& k : sent.value("removals", Json::array())) remove.push_back(text(k));
    std::string line = "tags of host " + host(*id) + ":";
    if (!add.empty()) line += " add " + join(add);
    // The semicolon appears only when both parts do, as in " add a=1; remove b".
    if (!remove.empty()) line += std::string(add.empty() ? "" : ";") + " remove " + join(remove);
    if (add.empty() && remove.empty()) line += " no change";
    return {line};
  }
  if (!rest.starts_with("/agents/")) return {};
  // 8 is the length of "/agents/". For "/agents/a1/checkin" the next slash is at 10, so agent is
  // "a1" (10 - 8 = 2 characters) and what is "/checkin". Without a further slash the agent runs to
  // the end and what is empty.
  const std::string agent = rest.substr(8, rest.find('/', 8) - 8);
  const std::string what = rest.substr(8 + agent.size());
  if (what == "/checkin" && m == "POST") {
    std::vector<std::string> tasks;
    for (const Json& t : sent.value("tasks", Json::array())) {
      std::string task = field(t, "name") + " " + field(t, "status");
      // The event is optional: name "a", status "ok" and event "x" give "a ok (x)", and without
      // the event "a ok".
      if (!field(t, "event").empty()) task += " (" + field(t, "event") + ")";
      tasks.push_back(task);
    }
    return {fmt::format(
        "check-in of {} {} (pid {}) on host {}: {}", agent, field(sent, "version"),
        field(sent, "pid"), host(*id),
        tasks.empty() ? "no tasks yet" : fmt::format("{} task(s): {}", tasks.size(), join(tasks)))};
  }
  if (what == "/config" && m == "GET") {
    const auto keys = keysOf(answer);
    return {fmt::format("configuration fetch of {} on host {}: {}", agent, host(*id),
                        keys.empty() ? "nothing set in the service" : "sets " + join(keys))};
  }
  if (what == "/config/current" && m == "PUT") {
    // Held in a named variable because items() only refers to its object; looping over items() of
    // a temporary could leave the loop with a dangling reference.
    const Json elems = sent.value("Elems", Json::object());
    std::vector<std::string> given;
    for (const auto& [name, e] : elems.items()) {
      // Also skips an element that is no object, before value() below could throw on it. Skipped
      // elements still count in the option total.
      if (field(e, "source").empty()) continue;  // a default value
      // Either sign is enough, so an option not flagged as sensitive is still masked when its name
      // gives it away.
      const bool secret = e.value("sensitive", false) || IsSecretName(name);
      given.push_back(name + "=" + (secret ? kMask : field(e, "value")) + " (" +
                      field(e, "source") + ")");
    }
    return {fmt::format("configuration report of {} on host {}: {} option(s), given: {}", agent,
                        host(*id), elems.size(), join(given))};
  }
  return {};
}

WirePrinter::Lines WirePrinter::hostList(const std::string& query, const Json& answer) {
  const Json data = answer.value("data", Json::array());
  std::vector<std::string> found;
  for (const Json& h : data) {
    // Remembers each listed name, so that later lines can show the host by id and name.
    learn(h);
    found.push_back(fmt::format("{} (id {})", field(h, "name"), field(h, "id")));
  }
  // A query that starts with an id, such as "7", is worded as a read of one host, and any other
  // query as a search.
  if (leadingId(query)) {
    return {fmt::format("read host {}: {}", query, found.empty() ? "not found" : join(found))};
  }
  return {
      fmt::format("list the hosts matching {}: {}", query, found.empty() ? "none" : join(found))};
}

WirePrinter::Lines WirePrinter::credentials(const service::Request& r, std::uint64_t id,
                                            const Json& sent, const Json& answer) {
  const std::string type = r.Param("type");
  if (r.method == "GET") {
    if (id == clusterHostId_) {
      std::lock_guard lock(mu_);
      // Kept as the reference for later writes to other hosts; each new read replaces it.
      clusterCredentials_ = answer;
    }
    const auto keys = keysOf(answer);
    return {fmt::format("read the {} credentials of host {}: {}", type, host(id),
                        keys.empty() ? "none" : join(keys))};
  }
  std::string line =
      fmt::format("write the {} credentials of host {}: {}", type, host(id), credentialList(sent));
  if (id != clusterHostId_) {
    std::lock_guard lock(mu_);
    // Null until the cluster host's credentials have been read; until then there is nothing to
    // compare with and the line stays without a verdict.
    if (!clusterCredentials_.is_null()) {
      line += sameShared(sent, clusterCredentials_)
                  ? "; shared values now equal the cluster host's"
                  : "; shared values differ from the cluster host's";
    }
  }
  return {line};
}

WirePrinter::Lines WirePrinter::registration(const Json& sent, const Json& answer) {
  const Json entries = sent.value("data", Json::array());
  const Json data = answer.value("data", Json::array());
  const Json results = answer.value("results", Json::array());
  Lines lines = {fmt::format("register {} host(s) below host {}", entries.size(),
                             host(sent.value("parent", std::uint64_t{0})))};
  // Entries, results and stored hosts belong together by position, and either answer list may be
  // shorter than the entries.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Json h = entries[i].value("host", Json::object());
    // An entry that already carries a nonzero id is known to the sender; a missing id reads as 0
    // and means new.
    const bool known = h.value("id", std::uint64_t{0}) != 0;
    std::vector<std::string> parts = {known ? "known" : "new"};
    if (i < results.size() && results[i].value("statusCode", 0) != 200) {
      parts.push_back(fmt::format("refused ({} {})", field(results[i], "statusCode"),
                                  field(results[i], "description")));
    } else if (i < data.size()) {
      const Json stored = data[i].value("host", Json::object());
      // Learns the id the service gave, so later requests for this host show its name.
      learn(stored);
      parts.push_back("id " + field(stored, "id"));
    }
    // Only new hosts get the details, for example "  db1: new, id 43, credentials none, agents
    // none".
    if (!known) {
      if (!field(h, "description").empty()) parts.push_back(field(h, "description"));
      parts.push_back("credentials " + credentialList(h.value("credentials", Json::object())));
      std::vector<std::string> agents;
      for (const Json& a : entries[i].value("agents", Json::array())) {
        agents.push_back(field(a, "agent"));
      }
      parts.push_back("agents " + (agents.empty() ? std::string("none") : join(agents)));
    }
    lines.push_back("  " + field(h, "name") + ": " + join(parts));
  }
  return lines;
}

WirePrinter::Lines WirePrinter::variables(std::uint64_t id, const Json& sent) {
  std::map<std::string, std::string> now;
  for (const auto& [k, v] : sent.items()) now[k] = text(v);
  Lines changed;
  {
    // The block ends the lock before host() takes mu_ again further down.
    std::lock_guard lock(mu_);
    // Created empty on the first request for a host, so every variable then counts as changed.
    auto& before = variables_[id];
    for (const auto& [k, v] : now) {
      auto it = before.find(k);
      if (it == before.end() || it->second != v) changed.push_back("  " + k + " = " + v);
    }
    // Each request is taken as the full set, so a name it lacks was removed. After a=1, b=2,
    // sending a=1, c=4 gives "c = 4" and "b removed": 2 sent, 2 changed.
    for (const auto& [k, v] : before) {
      if (!now.contains(k)) changed.push_back("  " + k + " removed");
    }
    before = now;
  }
  Lines lines = {fmt::format(
      "variables of host {}: {} sent, {}", host(id), now.size(),
      changed.empty() ? std::string("none changed") : std::to_string(changed.size()) + " changed")};
  lines.insert(lines.end(), changed.begin(), changed.end());
  return lines;
}

std::string WirePrinter::host(std::uint64_t id) const {
  // std::mutex is not recursive, so a caller that already holds mu_ would deadlock here.
  std::lock_guard lock(mu_);
  auto it = names_.find(id);
  return it == names_.end() ? std::to_string(id) : fmt::format("{} ({})", id, it->second);
}

void WirePrinter::learn(const Json& hostRecord) {
  const std::uint64_t id = hostRecord.value("id", std::uint64_t{0});
  // A record without an id has nothing to be remembered under.
  if (id == 0) return;
  std::lock_guard lock(mu_);
  names_[id] = field(hostRecord, "name");
}

}  // namespace zt::testing
