// What the sandbox prints of the requests an agent sends the service: one printer follows a short
// session of an agent, step by step, and no secret value ever shows.
#include "testing/sandbox/wire_printer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using zt::service::Reply;
using zt::service::Request;

// Every step's output is searched for this value, so a step that carries a credential should use
// it. A secret with different text, such as the password "other" below, is guarded only by the
// exact line expected for that step.
constexpr char kSecret[] = "s3cret-value";

// One exchange and what the printer must say about it. The steps are not independent: what one
// request or reply teaches the printer shows in the lines of later ones.
struct Step {
  const char* what;
  Request request;
  Reply reply;
  // Empty does not mean silence: it stands for a body of the wrong shape, where the loop checks
  // for a single line and how it begins, because the rest of that text is left open.
  std::vector<std::string> lines;
};

// Builds a request from a target as it stands on the wire. "/api/v2/hosts?host=42" gives the path
// "/api/v2/hosts" and the query "host=42"; percent and plus escapes stay as they are, so decoding
// them is left to the printer.
Request req(std::string method, std::string target, std::string body = "") {
  Request r;
  r.method = std::move(method);
  const std::size_t q = target.find('?');
  r.path = target.substr(0, q);
  // Without this check a target with no question mark would go wrong: npos + 1 wraps to 0, and the
  // whole target would be copied into the query as well.
  if (q != std::string::npos) r.query = target.substr(q + 1);
  r.body = std::move(body);
  return r;
}

// The status matters to the output: the step answered with 404 expects it in its line, while those
// answered with 200 expect no mention of it.
Reply answer(std::string body, int status = 200) { return {.status = status, .body = body}; }

// Order is part of the test. The check-ins come before the host read and so print a bare "host
// 42"; once the read has returned the name, later lines say "host 42 (prod)". In the same way the
// list teaches prod-1 for 1000 and the registration teaches prod-2 for 1001, which the deletion
// then prints. Moving or removing a step changes what later ones must expect.
TEST(WirePrinterTest, FollowsAnAgentsSession) {
  // The two sets agree on pass, sslKey and user, but only this one has arn and only the other has
  // host and port. The write is still expected to count as equal, so a name found on one side
  // alone must not make the sets differ.
  const std::string creds = std::string(R"({"arn":"arn:x","pass":")") + kSecret +
                            R"(","sslKey":")" + kSecret + R"(","user":"admin"})";
  const std::string sameCreds = std::string(R"({"host":"h1","pass":")") + kSecret +
                                R"(","port":"27017","sslKey":")" + kSecret + R"(","user":"admin"})";
  // The variables steps show how changes are counted. After Port and Status, the second update
  // sends Status and X: two are sent, and the two changes are X added and Port removed, while the
  // unchanged Status is not listed. In the registration, replies belong to hosts by position: the
  // third has an empty host and result 409, so prod-3 is refused. A host sent with id 0 is new,
  // one with 1000 is known.
  const Step steps[] = {
      {"a check-in lists the tasks, with the text of a state",
       req("POST", "/api/v2/hosts/42/agents/zt-docdb-control/checkin",
           R"({"pid":9,"version":"0.1.0","tasks":[{"name":"A","status":"OK","event":""},
               {"name":"B","status":"Error","event":"no route"}]})"),
       answer(""),
       {"check-in of zt-docdb-control 0.1.0 (pid 9) on host 42: 2 task(s): A OK, B Error (no "
        "route)"}},
      {"a check-in before any task has started",
       req("POST", "/api/v2/hosts/42/agents/zt-docdb-control/checkin",
           R"({"pid":9,"version":"0.1.0","tasks":[]})"),
       answer(""),
       {"check-in of zt-docdb-control 0.1.0 (pid 9) on host 42: no tasks yet"}},
      {"a host read teaches the host's name",
       req("GET", "/api/v2/hosts?host=42&nest=&noCache=true"),
       answer(R"({"data":[{"id":42,"name":"prod","type":"docdb"}]})"),
       {"read host 42: prod (id 42)"}},
      {"a list with a filter, form-encoded",
       req("GET", "/api/v2/hosts?host=%28%5E42+and+not+42%29&nest=&noCache=true"),
       answer(R"({"data":[{"id":1000,"name":"prod-1"}]})"),
       {"list the hosts matching (^42 and not 42): prod-1 (id 1000)"}},
      {"credentials read: only their names",
       req("GET", "/api/v2/hosts/42/credentials?type=docdb"),
       answer(creds),
       {"read the docdb credentials of host 42 (prod): arn, pass, sslKey, user"}},
      {"credentials written: secrets masked, compared with the cluster host's",
       req("PUT", "/api/v2/hosts/1000/credentials?type=docdb", sameCreds),
       answer(""),
       {"write the docdb credentials of host 1000 (prod-1): host=h1, pass=****, port=27017, "
        "sslKey=****, user=admin; shared values now equal the cluster host's"}},
      {"credentials that differ from the cluster host's",
       req("PUT", "/api/v2/hosts/1000/credentials?type=docdb", R"({"pass":"other"})"),
       answer(""),
       {"write the docdb credentials of host 1000 (prod-1): pass=****; shared values differ "
        "from the cluster host's"}},
      {"a registration: new and known hosts, one refused",
       req("PUT", "/api/v2/hosts?multi=true",
           R"({"parent":7,"data":[
             {"host":{"id":0,"name":"prod-2","description":"DocumentDB instance listening on a:1",
                      "credentials":{"host":"a","pass":")" +
               std::string(kSecret) + R"("}},
              "agents":[{"agent":"zt-docdb-query"},{"agent":"zt-docdb-metrics"}]},
             {"host":{"id":1000,"name":"prod-1"},"agents":null},
             {"host":{"id":0,"name":"prod-3"},"agents":[]}]})"),
       answer(R"({"data":[{"host":{"id":1001,"name":"prod-2"}},{"host":{"id":1000,"name":"prod-1"}},
                          {"host":{}}],
                  "results":[{"statusCode":200},{"statusCode":200},
                             {"statusCode":409,"description":"taken"}]})"),
       {"register 3 host(s) below host 7",
        "  prod-2: new, id 1001, DocumentDB instance listening on a:1, credentials host=a, "
        "pass=****, agents zt-docdb-query, zt-docdb-metrics",
        "  prod-1: known, id 1000",
        "  prod-3: new, refused (409 taken), credentials none, agents none"}},
      {"a deletion names the host it learnt",
       req("DELETE", "/api/v2/hosts/1001"),
       answer(""),
       {"delete host 1001 (prod-2)"}},
      {"the first variables: all changed",
       req("PUT", "/api/v2/hosts/42/variables", R"({"docdb.Port":"1","docdb.Status":"available"})"),
       answer(""),
       {"variables of host 42 (prod): 2 sent, 2 changed", "  docdb.Port = 1",
        "  docdb.Status = available"}},
      {"later variables: only what changed",
       req("PUT", "/api/v2/hosts/42/variables", R"({"docdb.Status":"available","docdb.X":"y"})"),
       answer(""),
       {"variables of host 42 (prod): 2 sent, 2 changed", "  docdb.X = y", "  docdb.Port removed"}},
      {"the same variables again",
       req("PUT", "/api/v2/hosts/42/variables", R"({"docdb.Status":"available","docdb.X":"y"})"),
       answer(""),
       {"variables of host 42 (prod): 2 sent, none changed"}},
      {"tags",
       req("PUT", "/api/v2/hosts/42/tags",
           R"({"additions":[{"key":"env","value":"prod"}],"removals":["*"]})"),
       answer(""),
       {"tags of host 42 (prod): add env=prod; remove *"}},
      {"an event",
       req("POST", "/api/v2/events",
           R"({"host":42,"type":"Agent Startup","level":"info","message":"starting"})"),
       answer(""),
       {"event \"Agent Startup\" (info) for host 42 (prod): starting"}},
      {"a configuration report: defaults left out, sensitive values masked",
       req("PUT", "/api/v2/hosts/42/agents/zt-docdb-control/config/current?version=1",
           std::string(R"({"Elems":{"api-token":{"value":")") + kSecret +
               R"(","source":"environ"},"other":{"value":")" + kSecret +
               R"(","source":"cmdline","sensitive":true},"log-level":{"value":"4"},
               "host-id":{"value":"42","source":"cmdline"}}})"),
       answer(""),
       {"configuration report of zt-docdb-control on host 42 (prod): 4 option(s), given: "
        "api-token=**** (environ), host-id=42 (cmdline), other=**** (cmdline)"}},
      {"a configuration fetch",
       req("GET", "/api/v2/hosts/42/agents/zt-docdb-control/config"),
       answer(R"({"log-level":"6"})"),
       {"configuration fetch of zt-docdb-control on host 42 (prod): sets log-level"}},
      {"anything else, with a status other than 200",
       req("GET", "/elsewhere"),
       answer("", 404),
       {"GET /elsewhere -> answered 404"}},
      {"a body of the wrong shape",
       req("POST", "/api/v2/events", R"({"host":"forty-two"})"),
       answer(""),
       {}},
  };

  // Created once, outside the loop, because the names, credentials and variables it remembers are
  // what later steps are compared with.
  zt::testing::WirePrinter printer(42);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Call this once per step. Describing a variables update a second time would report "none
    // changed", as the repeated update above shows.
    const auto lines = printer.Describe(s.request, s.reply);
    if (s.lines.empty()) {  // only that it is told, in one line
      // This has to be an ASSERT, since the next line indexes the first element, which an empty
      // result would not have.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], HasSubstr("POST /api/v2/events (unexpected content: "));
    } else {
      // The match is exact in text, number and order, so an extra line fails the step too.
      EXPECT_THAT(lines, ElementsAreArray(s.lines));
    }
    // Runs for both branches, so the line about unexpected content is searched as well.
    for (const auto& l : lines) EXPECT_THAT(l, Not(HasSubstr(kSecret)));
  }
}

// The names differ in case and separator, from sslKey to AWS_SECRET_ACCESS_KEY, and must all be
// recognised.
TEST(WirePrinterTest, SecretNames) {
  for (const char* name : {"pass", "password", "sslKey", "api-token", "AWS_SECRET_ACCESS_KEY"}) {
    EXPECT_TRUE(zt::testing::IsSecretName(name)) << name;
  }
  // These must stay readable in the output. sslEnabled next to sslKey shows that the beginning
  // "ssl" alone must not make a name secret.
  for (const char* name : {"user", "host", "port", "sslEnabled", "arn"}) {
    EXPECT_FALSE(zt::testing::IsSecretName(name)) << name;
  }
}

}  // namespace
