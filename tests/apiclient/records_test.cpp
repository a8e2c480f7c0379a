/*
 * Pins the wire form of the API records in both directions. Encoding runs a record through ToJson
 * and Marshal and compares the exact text, so key order, omitted keys and the difference between
 * null and an empty list all count. Decoding runs text through Unmarshal into an existing record,
 * which keeps the fields that the text does not set, and compares the fields and the returned
 * error.
 */
#include "apiclient/records.h"

#include <gtest/gtest.h>

#include <string>

#include "apiclient/json_decode.h"
#include "apiclient/json_wire.h"

namespace zt::apiclient {
namespace {

// Works for each record type that has a ToJson overload. An encoding error is reported here, and
// the text is still returned for the caller to compare.
template <class T>
std::string Text(const T& record) {
  auto [text, err] = Marshal(ToJson(record));
  EXPECT_FALSE(err) << err.message();
  return text;
}

TEST(RecordsTest, EmptyHostWritesEveryKeyInOrderWithNulls) {
  // Absent bindings and tags are written as null, whereas displayName, options and credentials
  // drop out of the object when they hold nothing. Zero numbers, empty strings and false flags
  // stay.
  EXPECT_EQ(Text(Host{}),
            R"({"id":0,"uuid":"","created":0,"updated":0,"deleted":0,"lastSeen":0,"parent":0,)"
            R"("cluster":0,"name":"","bindings":null,"type":"","description":"","status":0,)"
            R"("tags":null,"os":"","arch":"","discovered":0,"hidden":false,"isNameUnique":false})");
}

TEST(RecordsTest, FullHost) {
  Host h;
  // The largest uint64 must come out digit for digit; a detour through double would round it,
  // since doubles hold whole numbers exactly only up to 2^53.
  h.ID = 18446744073709551615u;
  h.UUID = "u<1>";
  h.Created = 4294967295u;
  h.Updated = 2;
  h.Deleted = 3;
  h.LastSeen = 4;
  h.Parent = 5;
  h.Cluster = 6;
  h.Name = "db & co";
  // A display name that is set but empty is still written, as is the empty bindings list below,
  // which becomes [] and not null.
  h.DisplayName = "";
  h.Bindings = std::vector<std::string>{};
  h.Type = "docdb";
  h.Description = "d";
  h.Status = -1;
  // Tags may hold arbitrary JSON, here an object and a bare string. Keys inside a kept object come
  // out sorted, so z and a change places.
  h.Tags = std::vector<KeptJson>{KeptJson(Json::parse(R"({"z":1,"a":[true,null]})")),
                                 KeptJson(Json("t"))};
  h.Os = "linux";
  h.Arch = "amd64";
  h.Options = {{"query-capture", "sniff"}};
  h.Credentials = {{"user", "u"}, {"host", "h"}};
  h.Discovered = 7;
  h.Hidden = true;
  h.IsNameUnique = true;
  EXPECT_EQ(Text(h), R"({"id":18446744073709551615,"uuid":"u\u003c1\u003e","created":4294967295,)"
                     R"("updated":2,"deleted":3,"lastSeen":4,"parent":5,"cluster":6,)"
                     R"("name":"db \u0026 co","displayName":"","bindings":[],"type":"docdb",)"
                     R"("description":"d","status":-1,"tags":[{"a":[true,null],"z":1},"t"],)"
                     R"("os":"linux","arch":"amd64","options":{"query-capture":"sniff"},)"
                     R"("credentials":{"host":"h","user":"u"},"discovered":7,"hidden":true,)"
                     R"("isNameUnique":true})");
}

TEST(RecordsTest, RegistrationRequestAsTheRegistrarBuildsIt) {
  Host h;
  h.UUID = "k1";
  h.Parent = 3;
  h.Cluster = 17;
  h.Name = "inst-1";
  h.Type = "docdb";
  h.Description = "DocumentDB instance listening on a:27017";
  h.Options = {{"query-capture", "sniff"}};
  h.Credentials = {{"host", "a"}, {"port", "27017"}};
  Agent query;
  query.Agent = "zt-docdb-query";
  query.Config = {{"binding", "a:27017"}};
  HostAgentsRequest req;
  req.Parent = 3;
  // The second entry has no agent list at all, which must show as "agents":null at the end of the
  // text.
  req.Data = std::vector<HostAgents>{{h, std::vector<Agent>{query}}, {Host{}, std::nullopt}};
  std::string agent =
      R"({"agent":"zt-docdb-query","osHost":0,"targetHost":0,"version":"","currentVersion":"",)"
      R"("cdnPath":"","checksum":"","checksumSha256":"","autoUpgrade":false,)"
      R"("isSupervisor":false,"running":false,"enabled":false,"active":false,)"
      R"("needsRestart":false,"commandsPending":0,"status":"","lastSuccessTs":0,)"
      R"("lastErrorTs":0,"lastErrorDesc":"","lastErrorEvent":"","lastSeen":0,)"
      R"("config":{"binding":"a:27017"}})";
  std::string text = Text(req);
  // The first 47 characters end right after the uuid value, which fixes the order of the opening
  // keys without spelling out the whole host.
  EXPECT_EQ(text.substr(0, 47), R"({"parent":3,"data":[{"host":{"id":0,"uuid":"k1")");
  EXPECT_NE(text.find(R"("agents":[)" + agent + "]}"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(R"("isNameUnique":false},"agents":null}]})")) << text;

  // A zero parent is left out of the request. Data that is absent becomes null, while a list with
  // no entries becomes [].
  EXPECT_EQ(Text(HostAgentsRequest{}), R"({"data":null})");
  EXPECT_EQ(Text(HostAgentsRequest{0, std::vector<HostAgents>{}}), R"({"data":[]})");
}

TEST(RecordsTest, EventOmitsEmptyOptionalKeysAndQuotesTheDigest) {
  Event e;
  e.Start = 1700000000;
  e.UUID = "0123456789abcdef0123456789abcdef";
  e.Host = 17;
  e.Type = "Agent Startup";
  e.Group = "system";
  e.Level = "info";
  e.Message = "<started>";
  // Category, action, alert, internal and resolved are unset and leave no key, but the empty
  // metric and meta and the zero duration and score are written. The digest is a string even when
  // it is zero.
  EXPECT_EQ(Text(e),
            R"({"start":1700000000,"uuid":"0123456789abcdef0123456789abcdef","host":17,)"
            R"("type":"Agent Startup","group":"system","metric":"","duration":0,"level":"info",)"
            R"("score":0,"digest":"0","message":"\u003cstarted\u003e","meta":""})");

  e.Category = "c";
  e.Duration = 1.5;
  e.Score = 2;
  // As a quoted string the full 64-bit digest survives readers that hold JSON numbers as doubles.
  e.Digest = 18446744073709551615u;
  e.Action = "a";
  e.Alert = 9;
  e.Internal = true;
  e.Resolved = true;
  std::string text = Text(e);
  EXPECT_NE(text.find(R"("category":"c","group")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("duration":1.5,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("score":2,"digest":"18446744073709551615")"), std::string::npos);
  EXPECT_TRUE(
      text.ends_with(R"("meta":"","action":"a","alert":9,"internal":true,"resolved":true})"))
      << text;
}

TEST(RecordsTest, EventWithANumberJsonCannotHoldFailsToEncode) {
  Event e;
  e.Score = std::numeric_limits<double>::quiet_NaN();
  // ToJson takes the value as it is, and the error comes out of Marshal.
  auto [text, err] = Marshal(ToJson(e));
  EXPECT_EQ(err.message(), "json: unsupported value: NaN");
  // Resetting the score leaves the infinite duration as the one value that cannot be encoded.
  e.Score = 0;
  e.Duration = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(Marshal(ToJson(e)).err.message(), "json: unsupported value: -Inf");
}

TEST(RecordsTest, TagsPayloadAbsentRemovalsAreNullEmptyOnesAreAnArray) {
  EXPECT_EQ(Text(TagsPayload{}), R"({"additions":null,"removals":null})");
  // Here both lists are present. The empty removals give [], and a tag with an empty value keeps
  // its "value" key.
  TagsPayload p{std::vector<Tag>{{"env", "prod"}, {"a&b", ""}}, std::vector<std::string>{}};
  EXPECT_EQ(Text(p), R"({"additions":[{"key":"env","value":"prod"},{"key":"a\u0026b","value":""}],)"
                     R"("removals":[]})");
  p.Removals = std::vector<std::string>{"*"};
  EXPECT_TRUE(Text(p).ends_with(R"("removals":["*"]})"));
}

TEST(RecordsTest, ConfigDataSortsNamesAndWritesAbsentValuesAsNull) {
  ConfigData c;
  // Inserted out of order on purpose, since the output must be sorted by name. An element writes
  // its source only if it is not empty and its sensitive flag only if it is true, but its value in
  // every case, as null when absent.
  c.Elems["log-level"] = {"4", "cmdline", false};
  c.Elems["api-token"] = {"secret", "environ", true};
  c.Elems["dry-run"] = {std::nullopt, "", false};
  EXPECT_EQ(Text(c),
            R"({"Elems":{"api-token":{"value":"secret","source":"environ","sensitive":true},)"
            R"("dry-run":{"value":null},"log-level":{"value":"4","source":"cmdline"}}})");
  EXPECT_EQ(Text(ConfigData{}), R"({"Elems":{}})");
}

TEST(RecordsTest, AgentStatusWithAndWithoutTasks) {
  // The initializer is positional: pid, version, start time, sha, timestamp, tasks. An empty task
  // list is written as [], unlike the optional lists of other records.
  AgentStatus s{4242, "1.2.3", 1700000000, "abc", 1700000060, {}};
  EXPECT_EQ(Text(s), R"({"pid":4242,"version":"1.2.3","started":1700000000,"sha":"abc",)"
                     R"("ts":1700000060,"tasks":[]})");
  s.Tasks = {{"checkin", "OK", "", 5}, {"monitor", "Error", "a > b", 6}};
  EXPECT_TRUE(
      Text(s).ends_with(R"("tasks":[{"name":"checkin","status":"OK","event":"","ts":5},)"
                        R"({"name":"monitor","status":"Error","event":"a \u003e b","ts":6}]})"));
}

TEST(RecordsTest, StringMapsAreSortedByteWise) {
  EXPECT_EQ(Text(StringMap{}), "{}");
  // Order follows unsigned byte values: B is 0x42, a is 0x61, b is 0x62, and the two-byte letter
  // starts with 0xc3, so upper case comes first and non-ASCII last.
  EXPECT_EQ(Text(StringMap{{"b", "1"}, {"B", "2"}, {"a", "3"}, {"\xc3\xa9", "4"}}),
            "{\"B\":\"2\",\"a\":\"3\",\"b\":\"1\",\"\xc3\xa9\":\"4\"}");
}

TEST(RecordsTest, DecodesAHostListAndIgnoresUnknownKeys) {
  // The text carries unknown keys both beside the list and inside the host, one with nested
  // content, and neither may raise an error.
  hostList list;
  Error err = Unmarshal(
      R"({"data":[{"id":17,"uuid":"k","created":1,"updated":2,"deleted":3,"lastSeen":4,)"
      R"("parent":5,"cluster":6,"name":"n","displayName":"dn","bindings":["a:1"],"type":"docdb",)"
      R"("description":"d","status":2,"tags":[{"x":1}],"os":"o","arch":"a",)"
      R"("options":{"k":"v"},"credentials":{"user":"u","pass":null},"discovered":7,)"
      R"("hidden":true,"isNameUnique":true,"unknown":{"deep":[1,2]}}],"extra":1})",
      list);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(list.Data);
  ASSERT_EQ(list.Data->size(), 1u);
  const Host& h = list.Data->front();
  // Filled by position, so the values must follow the declaration order of Host; reordering its
  // fields would break this initializer. The null password in the text is expected as a key with
  // an empty string, not as a missing key.
  Host want{17,
            "k",
            1,
            2,
            3,
            4,
            5,
            6,
            "n",
            "dn",
            std::vector<std::string>{"a:1"},
            "docdb",
            "d",
            2,
            std::vector<KeptJson>{KeptJson(Json::parse(R"({"x":1})"))},
            "o",
            "a",
            {{"k", "v"}},
            {{"pass", ""}, {"user", "u"}},
            7,
            true,
            true};
  EXPECT_EQ(h, want);

  // A null list and a missing key both leave Data absent, without an error.
  hostList empty;
  EXPECT_FALSE(Unmarshal(R"({"data":null})", empty));
  EXPECT_FALSE(empty.Data);
  EXPECT_FALSE(Unmarshal(R"({})", empty));
  EXPECT_FALSE(empty.Data);
}

TEST(RecordsTest, DecodesARegistrationResponse) {
  HostAgentsResponse r;
  Error err = Unmarshal(
      R"({"data":[{"host":{"id":9,"uuid":"k","type":"docdb"},"agents":[{"agent":"zt-docdb-query",)"
      R"("osHost":1,"commandsPending":-2,"config":{"binding":"a:1"}}]},{"host":null,"agents":null}],)"
      R"("results":[{"statusCode":200},{"statusCode":409,"description":"conflict"}]})",
      r);
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(r.Data && r.Results);
  ASSERT_EQ(r.Data->size(), 2u);
  EXPECT_EQ((*r.Data)[0].Host.ID, 9u);
  ASSERT_TRUE((*r.Data)[0].Agents);
  const Agent& a = (*r.Data)[0].Agents->front();
  EXPECT_EQ(a.Agent, "zt-docdb-query");
  EXPECT_EQ(a.OsHost, 1u);
  EXPECT_EQ(a.CommandsPending, -2);
  EXPECT_EQ(a.Config, (StringMap{{"binding", "a:1"}}));
  // Null for host and agents gives the same entry as a default-constructed one.
  EXPECT_EQ((*r.Data)[1], HostAgents{});
  // The first result has no description in the text and keeps the empty default.
  EXPECT_EQ(*r.Results, (std::vector<RegistrationResult>{{200, ""}, {409, "conflict"}}));
}

// A value of the wrong type or range is an error naming it; every other field is still read.
TEST(RecordsTest, WrongTypesGiveTheFirstErrorAndKeepTheRest) {
  struct Row {
    const char* json;
    const char* error;
  };
  // Each row also carries a valid name, which must be read despite the error. The range rows sit
  // one past the limit: 4294967296 is 2^32 and 9223372036854775808 is 2^63. A bad list or map
  // element is reported under the key of its container, and the last row has two faults but
  // reports just the one in uuid.
  const Row rows[] = {
      {R"({"id":"17","name":"n"})", R"(json: cannot unmarshal string into "id" of type uint64)"},
      {R"({"id":-1,"name":"n"})", R"(json: cannot unmarshal number -1 into "id" of type uint64)"},
      {R"({"id":1.5,"name":"n"})", R"(json: cannot unmarshal number 1.5 into "id" of type uint64)"},
      {R"({"created":4294967296,"name":"n"})",
       R"(json: cannot unmarshal number 4294967296 into "created" of type uint32)"},
      {R"({"status":9223372036854775808,"name":"n"})",
       R"(json: cannot unmarshal number 9223372036854775808 into "status" of type int64)"},
      {R"({"hidden":1,"name":"n"})", R"(json: cannot unmarshal number into "hidden" of type bool)"},
      {R"({"bindings":"a","name":"n"})",
       R"(json: cannot unmarshal string into "bindings" of type list)"},
      {R"({"bindings":[1],"name":"n"})",
       R"(json: cannot unmarshal number into "bindings" of type string)"},
      {R"({"options":{"a":1},"name":"n"})",
       R"(json: cannot unmarshal number into "options" of type map of string)"},
      {R"({"name":"n","uuid":{},"type":[]})",
       R"(json: cannot unmarshal object into "uuid" of type string)"},
  };
  for (const Row& r : rows) {
    Host h;
    h.ID = 5;
    Error err = Unmarshal(r.json, h);
    EXPECT_EQ(err.message(), r.error) << r.json;
    EXPECT_EQ(h.Name, "n") << r.json;
  }

  hostList list;
  // With no key to name at the top level, the message uses the record's type name in both places.
  EXPECT_EQ(Unmarshal(R"([1,2])", list).message(),
            R"(json: cannot unmarshal array into "hostList" of type hostList)");
  EXPECT_FALSE(list.Data);
}

TEST(RecordsTest, NullLeavesScalarsAndMakesOptionalsAbsent) {
  Host h;
  h.ID = 5;
  h.Name = "n";
  h.DisplayName = "d";
  h.Bindings = std::vector<std::string>{"x"};
  h.Options = {{"a", "b"}};
  // The fields are filled beforehand so that the effect of null is visible: the id and name keep
  // their values, the optionals become absent and the map is emptied.
  ASSERT_FALSE(
      Unmarshal(R"({"id":null,"name":null,"displayName":null,"bindings":null,"options":null})", h));
  EXPECT_EQ(h.ID, 5u);
  EXPECT_EQ(h.Name, "n");
  EXPECT_FALSE(h.DisplayName);
  EXPECT_FALSE(h.Bindings);
  EXPECT_TRUE(h.Options.empty());
}

TEST(RecordsTest, InvalidUtf8IsReplacedBothWays) {
  Host h;
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  h.Name =
      "a\xff"
      "b";
  EXPECT_NE(Text(h).find("\"name\":\"a\xEF\xBF\xBD"
                         "b\""),
            std::string::npos);

  Host back;
  // The byte c3 lacks its continuation, so it alone is replaced and the parenthesis survives. The
  // encoded surrogate after it gives three replacements, one per byte.
  ASSERT_FALSE(Unmarshal("{\"name\":\"x\xc3(\xed\xa0\x80y\"}", back));
  EXPECT_EQ(back.Name, "x\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
}

}  // namespace
}  // namespace zt::apiclient
