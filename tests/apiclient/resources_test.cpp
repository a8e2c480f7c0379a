/*
 * Drives the client's Agents, Events and Hosts operations against a local HTTP server and checks
 * both ends of each call: the request the server recorded and the result the caller gets back. A
 * test sets the reply with Respond, makes the call and then reads Requests, which accumulates over
 * the test. Other cases cover what happens without a request, when the host type is empty or the
 * client is read-only.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "apiclient/client.h"
#include "testing/service/server.h"

namespace zt::apiclient {
namespace {

using namespace std::chrono_literals;
using service::Reply;

// Gives each test a fresh server and client, so recorded requests and statistics start from
// nothing.
class ResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    // The address is known once the server has started. BaseURI lives outside the fixture, so each
    // test overwrites the value left by the one before it.
    BaseURI = server_.Url() + "/api";
    client_ = NewClient("tok", 2s);
  }

  // The one request the server got.
  service::Request Only() {
    auto reqs = server_.Requests();
    EXPECT_EQ(reqs.size(), 1u);
    // EXPECT lets the test go on, so an empty list must not be indexed; the blank request then
    // makes the caller's comparisons fail too.
    return reqs.empty() ? service::Request{} : reqs[0];
  }

  // Declared before the client, so it is destroyed after it and outlives the fixture's hold on the
  // client.
  service::Server server_;
  std::shared_ptr<Client> client_;
};

// Every operation's method, path, query and body.
TEST_F(ResourcesTest, OperationsSendTheirRequests) {
  // One operation and the request it must produce. The call reduces the various result types to
  // their error, so a single loop can run them all.
  struct Row {
    const char* name;
    std::function<Error(Client&)> call;
    const char* method;
    const char* path;
    const char* query;
    std::string body;
  };
  // Group is left out, yet the Create row expects "system", because the call fills it in. The
  // lambda captures the event by reference, as Create needs one it can change.
  Event ev{.Start = 5, .UUID = "u", .Host = 17, .Type = "Agent Startup", .Level = "info"};
  const Row rows[] = {
      {"CheckIn",
       [](Client& c) {
         return c.Agents
             .CheckIn(17, "zt-docdb-control", 42, "1.0", 100, "abc", 160,
                      {{"monitor", "OK", "", 150}})
             .err;
       },
       "POST", "/api/v2/hosts/17/agents/zt-docdb-control/checkin", "",
       R"({"pid":42,"version":"1.0","started":100,"sha":"abc","ts":160,)"
       R"("tasks":[{"name":"monitor","status":"OK","event":"","ts":150}]})"},
      {"GetConfig", [](Client& c) { return c.Agents.GetConfig(17, "a").err; }, "GET",
       "/api/v2/hosts/17/agents/a/config", "", "{}"},
      {"ReportConfig", [](Client& c) { return c.Agents.ReportConfig(17, "a", {}).err; }, "PUT",
       "/api/v2/hosts/17/agents/a/config/current", "version=1", R"({"Elems":{}})"},
      {"SendProfile",
       [](Client& c) { return c.Agents.SendProfile(17, "a", "cpu", "\x01\xff").err; }, "POST",
       "/api/v2/hosts/17/agents/a/profiles/cpu", "", R"("Af8=")"},
      {"Create", [&](Client& c) { return c.Events.Create(ev).err; }, "POST", "/api/v2/events", "",
       R"({"start":5,"uuid":"u","host":17,"type":"Agent Startup","group":"system","metric":"",)"
       R"("duration":0,"level":"info","score":0,"digest":"0","message":"","meta":""})"},
      {"List", [](Client& c) { return c.Hosts.List({}).err; }, "GET", "/api/v2/hosts", "", "{}"},
      {"Delete", [](Client& c) { return c.Hosts.Delete(18446744073709551615u).err; }, "DELETE",
       "/api/v2/hosts/18446744073709551615", "", ""},
      {"RegisterMultiple", [](Client& c) { return c.Hosts.RegisterMultiple({}).err; }, "PUT",
       "/api/v2/hosts", "multi=true", R"({"data":null})"},
      {"GetCredentials", [](Client& c) { return c.Hosts.GetCredentials(17, "docdb").err; }, "GET",
       "/api/v2/hosts/17/credentials", "type=docdb", "{}"},
      {"SetCredentials",
       [](Client& c) {
         return c.Hosts.SetCredentials(17, "docdb", {{"user", "u"}, {"pass", "<p>"}}).err;
       },
       "PUT", "/api/v2/hosts/17/credentials", "type=docdb",
       R"({"pass":"\u003cp\u003e","user":"u"})"},
      {"ReportVariables",
       [](Client& c) {
         return c.Hosts.ReportVariables(17, {{"docdb.status", "available"}}).err;
       },
       "PUT", "/api/v2/hosts/17/variables", "", R"({"docdb.status":"available"})"},
      {"ModifyTags",
       [](Client& c) {
         return c.Hosts.ModifyTags(17, std::vector<Tag>{{"env", "prod"}}, std::nullopt).err;
       },
       "PUT", "/api/v2/hosts/17/tags", "",
       R"({"additions":[{"key":"env","value":"prod"}],"removals":null})"},
  };
  // One reply serves the whole table. Status 204 has no body, so operations that decode a result
  // must also succeed without one.
  server_.Respond(Reply{.status = 204});
  for (const Row& r : rows) {
    Error err = r.call(*client_);
    EXPECT_FALSE(err) << r.name << ": " << err.message();
    auto reqs = server_.Requests();
    ASSERT_FALSE(reqs.empty());
    // The list grows with every row, so the newest request is the last.
    const service::Request& got = reqs.back();
    EXPECT_EQ(got.method, r.method) << r.name;
    EXPECT_EQ(got.path, r.path) << r.name;
    EXPECT_EQ(got.query, r.query) << r.name;
    EXPECT_EQ(got.body, r.body) << r.name;
    // A request with a body names its content encoding, and the one without, Delete, does not. The
    // body above still compares as plain JSON, so the server hands it over decoded.
    EXPECT_EQ(got.Header("Content-Encoding").has_value(), !r.body.empty()) << r.name;
  }
  // One request per row: nothing was sent twice and nothing was skipped.
  EXPECT_EQ(server_.Requests().size(), std::size(rows));
}

TEST_F(ResourcesTest, ListMergesQueryMapsLaterWins) {
  server_.Respond(Reply{.body = R"({"data":[{"id":18,"uuid":"k","type":"docdb"}],"more":1})"});
  // The key x is in both maps, so true gives way to 5. The values mix integers, strings and a
  // bool, and the explicit uint64 covers the unsigned case.
  auto [hosts, resp, err] = client_->Hosts.List(
      {{{"host", 17}, {"nest", ""}, {"x", true}}, {{"noCache", "true"}, {"x", std::uint64_t{5}}}});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resp->StatusCode, 200);
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].ID, 18u);
  service::Request r = Only();
  // Keys come out sorted whichever map they came from, and an empty value keeps its equals sign.
  EXPECT_EQ(r.query, "host=17&nest=&noCache=true&x=5");
  EXPECT_EQ(r.body, "{}");

  server_.Respond(Reply{.body = R"({"data":null})"});
  auto [none, resp2, err2] = client_->Hosts.List({{{"host", "(^17 and not 18)"}}});
  EXPECT_FALSE(err2);
  EXPECT_TRUE(none.empty());
  // The filter is form-encoded: spaces turn into plus signs, and the parentheses and caret into
  // percent escapes. Only() would fail here, as this is the second request.
  EXPECT_EQ(server_.Requests().back().query, "host=%28%5E17+and+not+18%29");
}

TEST_F(ResourcesTest, ReportConfigHidesOnlyNonEmptySecretDashValues) {
  // Just secret-key meets both conditions, the prefix with its dash and a value that is not empty.
  // The names secret and secretive lack the dash, and absent or empty values stay as they are. The
  // sensitive flag does not mask anything: api-token is sent with its value and the flag.
  std::map<std::string, ConfigElem> options{
      {"secret-key", {"s3cr3t", "cmdline", false}},
      {"secret", {"plain", "environ", false}},
      {"secretive", {"plain2", "", false}},
      {"secret-absent", {std::nullopt, "", false}},
      {"secret-empty", {"", "", false}},
      {"api-token", {"tok", "cfgfile", true}},
  };
  const auto copy = options;
  server_.Respond(Reply{.body = R"({"ok":"yes"})"});
  auto [resp, err] = client_->Agents.ReportConfig(3, "agent", options);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Only().body,
            R"({"Elems":{"api-token":{"value":"tok","source":"cfgfile","sensitive":true},)"
            R"("secret":{"value":"plain","source":"environ"},"secret-absent":{"value":null},)"
            R"("secret-empty":{"value":""},"secret-key":{"value":"secret","source":"cmdline"},)"
            R"("secretive":{"value":"plain2"}}})");
  // The masking must not reach the caller's map, which still holds the real value after the call.
  EXPECT_EQ(options.at("secret-key").Value, copy.at("secret-key").Value);
}

TEST_F(ResourcesTest, CreateSetsTheSystemGroupInTheCallersEvent) {
  // Create takes the event by reference and replaces an empty group in place; a group that is
  // already set stays.
  Event ev{.Type = "t", .Group = ""};
  client_->Events.Create(ev);
  EXPECT_EQ(ev.Group, "system");
  Event own{.Type = "t", .Group = "mine"};
  client_->Events.Create(own);
  EXPECT_EQ(own.Group, "mine");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].body.find(R"("group":"system")"), std::string::npos);
  EXPECT_NE(reqs[1].body.find(R"("group":"mine")"), std::string::npos);
}

TEST_F(ResourcesTest, ModifyTagsEmptyRemovalsAreAnArray) {
  // The two calls swap which list is absent, empty or filled, so null and [] are told apart for
  // additions as well as removals.
  client_->Hosts.ModifyTags(17, std::nullopt, std::vector<std::string>{});
  client_->Hosts.ModifyTags(17, std::vector<Tag>{}, std::vector<std::string>{"*"});
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"additions":null,"removals":[]})");
  EXPECT_EQ(reqs[1].body, R"({"additions":[],"removals":["*"]})");
}

TEST_F(ResourcesTest, EmptyHostTypeFailsWithoutARequest) {
  auto [creds, resp, err] = client_->Hosts.GetCredentials(17, "");
  EXPECT_FALSE(creds);
  // No response object exists, as the check comes before anything is sent. The request counter
  // read below stays at zero for the same reason.
  EXPECT_FALSE(resp);
  EXPECT_EQ(err.message(), "empty host type");
  auto [resp2, err2] = client_->Hosts.SetCredentials(17, "", {{"a", "b"}});
  EXPECT_FALSE(resp2);
  EXPECT_EQ(err2.message(), "empty host type");
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(client_->GetStats().requests, 0u);
}

TEST_F(ResourcesTest, GetCredentialsFillsAMapAndEmptiesItOnFailure) {
  server_.Respond(Reply{.body = R"({"arn":"arn:aws:rds:x","user":"u"})"});
  auto [creds, resp, err] = client_->Hosts.GetCredentials(17, "docdb");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(creds, (StringMap{{"arn", "arn:aws:rds:x"}, {"user", "u"}}));

  server_.Respond(Reply{.status = 500, .body = R"({"error":"x"})"});
  auto [failed, resp2, err2] = client_->Hosts.GetCredentials(17, "docdb");
  // The first 42 characters stop one letter short of "Error"; the rest of the message is not
  // compared.
  EXPECT_EQ(err2.message().substr(0, 42), "HTTP Status Code: 500 Internal Server Erro");
  // After a failure the map is present but empty, so the error body does not leak into the
  // credentials. A successful null reply, tested next, gives no map at all.
  EXPECT_EQ(failed, StringMap{});
  EXPECT_EQ(resp2->StatusCode, 500);

  server_.Respond(Reply{.body = "null"});
  auto [none, resp3, err3] = client_->Hosts.GetCredentials(17, "docdb");
  EXPECT_FALSE(err3);
  EXPECT_FALSE(none);
}

TEST_F(ResourcesTest, GetConfigHasNoMapWithoutABody) {
  // Without a body there is nothing to decode, so the map is absent and not merely empty, and this
  // is no error.
  server_.Respond(Reply{.status = 204});
  auto [config, resp, err] = client_->Agents.GetConfig(1, "a");
  EXPECT_FALSE(err);
  EXPECT_FALSE(config);
  server_.Respond(Reply{.body = R"({"log-level":"6"})"});
  auto [config2, resp2, err2] = client_->Agents.GetConfig(1, "a");
  EXPECT_FALSE(err2);
  EXPECT_EQ(config2, (StringMap{{"log-level", "6"}}));
}

TEST_F(ResourcesTest, RegisterMultipleReturnsTheRecordAlsoOnFailure) {
  server_.Respond(
      Reply{.status = 409,
            .body = R"({"data":[{"host":{"id":4,"uuid":"k"}}],"results":[{"statusCode":409,)"
                    R"("description":"dup"}]})"});
  // The empty braces leave the agent list absent, so the entry holds a host and nothing more.
  HostAgentsRequest req{.Parent = 3, .Data = std::vector<HostAgents>{{Host{.UUID = "k"}, {}}}};
  auto [out, resp, err] = client_->Hosts.RegisterMultiple(req);
  EXPECT_TRUE(err.message().starts_with("HTTP Status Code: 409 Conflict [sending "))
      << err.message();
  // The 409 is reported as an error, yet its body is decoded, so a caller can see which
  // registrations were refused and why.
  ASSERT_TRUE(out.Data && out.Results);
  EXPECT_EQ(out.Data->at(0).Host.ID, 4u);
  EXPECT_EQ(out.Results->at(0), (RegistrationResult{409, "dup"}));
}

TEST_F(ResourcesTest, DryRunMutesWritesAndLetsReadsThrough) {
  client_->SetReadOnly(true);
  Event ev;
  // The calls run while the vector is being built, so every write has been made before the first
  // check.
  std::vector<ApiResult> writes = {
      client_->Agents.CheckIn(1, "a", 1, "v", 1, "s", 1, {}),
      client_->Agents.ReportConfig(1, "a", {}),
      client_->Agents.SendProfile(1, "a", "cpu", "x"),
      client_->Events.Create(ev),
      client_->Hosts.Delete(1),
      client_->Hosts.SetCredentials(1, "docdb", {}),
      client_->Hosts.ReportVariables(1, {}),
      client_->Hosts.ModifyTags(1, std::nullopt, std::nullopt),
  };
  for (const ApiResult& w : writes) {
    EXPECT_FALSE(w.err);
    // The client makes up a response for a muted write, so callers can read resp without a null
    // check, as they would after a real success.
    EXPECT_EQ(w.resp->Status, "200 OK");
  }
  // Kept apart from the list because it also returns a record. That record stays blank: the hosts
  // passed in are not echoed back as if registered.
  auto [out, resp, err] = client_->Hosts.RegisterMultiple(
      {.Parent = 1, .Data = std::vector<HostAgents>{{Host{.UUID = "k"}, {}}}});
  EXPECT_FALSE(err);
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_FALSE(out.Data);
  EXPECT_FALSE(out.Results);
  EXPECT_TRUE(server_.Requests().empty());

  // Their results do not matter here. Since the muted writes sent nothing, the three reads account
  // for the whole request count.
  client_->Hosts.List({});
  client_->Hosts.GetCredentials(1, "docdb");
  client_->Agents.GetConfig(1, "a");
  EXPECT_EQ(server_.Requests().size(), 3u);
}

}  // namespace
}  // namespace zt::apiclient
