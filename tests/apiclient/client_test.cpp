#include "apiclient/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apiclient/query.h"
#include "testing/logcapture/log_capture.h"
#include "testing/service/server.h"

namespace zt::apiclient {
namespace {

using namespace std::chrono_literals;
using service::Reply;

// The client's warnings as they reach the process log, without their level and pid.
class RecordingLogger {
 public:
  RecordingLogger() : capture_(log::kInfo) {}
  const log::Logger* adapter() const { return &adapter_; }
  std::vector<std::string> lines() {
    for (std::string& l : capture_.Lines()) lines_.push_back(l.substr(l.find("] ", 7) + 2));
    return lines_;
  }

 private:
  const log::Logger adapter_{};
  testing::LogCapture capture_;
  std::vector<std::string> lines_;
};

// A client talking to a fresh local service, with a short time limit.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    BaseURI = server_.Url() + "/api";
    client_ = NewClient("tok", 2s);
    client_->SetLog(log_.adapter());
  }

  service::Server server_;
  RecordingLogger log_;
  std::shared_ptr<Client> client_;
};

const OrderedJson kEmptyObject = OrderedJson::object();

TEST_F(ClientTest, GetCarriesHeadersQueryAndCompressedBody) {
  StringMap query{{"b", "x y"}, {"a", "1&2"}};
  StringMap result{{"keep", "me"}};
  server_.Respond(Reply{.body = R"({"k":"v"})"});
  auto [resp, err] = client_->makeRequest("GET", "/hosts/17/credentials?type=docdb", &query,
                                          &kEmptyObject, Into(result));
  ASSERT_FALSE(err) << err.message();
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 200);
  EXPECT_EQ(resp->Status, "200 OK");
  EXPECT_EQ(result, (StringMap{{"k", "v"}, {"keep", "me"}}));

  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const service::Request& r = reqs[0];
  EXPECT_EQ(r.path, "/api/v2/hosts/17/credentials");
  EXPECT_EQ(r.query, "type=docdb?a=1%262&b=x+y");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Cache-Control"), "no-cache, no-store");
  EXPECT_EQ(r.Header("Pragma"), "no-cache");
  EXPECT_EQ(r.Header("Authorization"), "Bearer tok");
  EXPECT_EQ(r.Header("User-Agent"), "zentrova-api-client/v0.2.4");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.Header("Content-Encoding"), "gzip");
  EXPECT_FALSE(r.body_error) << r.body_error.message();
  EXPECT_EQ(r.body, "{}");

  Stats s = client_->GetStats();
  EXPECT_EQ(s.requests, 1u);
  EXPECT_EQ(s.bytes, r.wire_length);
  EXPECT_EQ(s.perKey, (std::map<std::string, std::uint64_t>{{"hosts", r.wire_length}}));
  EXPECT_TRUE(log_.lines().empty());
}

// A GET carries the body "{}" and must still go out as a GET.
TEST_F(ClientTest, GetWithABodyStaysAGet) {
  auto [resp, err] = client_->makeRequest("GET", "/hosts", nullptr, &kEmptyObject, {});
  ASSERT_FALSE(err) << err.message();
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].body, "{}");
}

TEST_F(ClientTest, DeleteWithoutBodyIsCountedWithoutBytes) {
  server_.Respond(Reply{.status = 204});
  auto [resp, err] = client_->makeRequest("DELETE", "/hosts/5", nullptr, nullptr, {});
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(resp->StatusCode, 204);
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].path, "/api/v2/hosts/5");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].Header("Content-Encoding"));
  EXPECT_EQ(reqs[0].wire_length, 0u);
  Stats s = client_->GetStats();
  EXPECT_EQ(s.requests, 1u);
  EXPECT_EQ(s.bytes, 0u);
  EXPECT_TRUE(s.perKey.empty());
}

TEST_F(ClientTest, DryRunAnswersWritesWithoutSendingAndStillSendsReads) {
  client_->SetReadOnly(true);
  for (const char* method : {"PUT", "POST", "DELETE", "get", "head"}) {
    StringMap result{{"untouched", "yes"}};
    auto [resp, err] = client_->makeRequest(method, "/hosts", nullptr, &kEmptyObject, Into(result));
    EXPECT_FALSE(err) << method;
    ASSERT_TRUE(resp) << method;
    EXPECT_EQ(resp->StatusCode, 200);
    EXPECT_EQ(resp->Status, "200 OK");
    EXPECT_EQ(result, (StringMap{{"untouched", "yes"}})) << method;
  }
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(client_->GetStats().requests, 0u);

  for (const char* method : {"GET", "HEAD"}) {
    EXPECT_FALSE(client_->makeRequest(method, "/hosts", nullptr, nullptr, {}).err) << method;
  }
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[1].method, "HEAD");
  EXPECT_EQ(client_->GetStats().requests, 2u);
}

TEST_F(ClientTest, StatusErrorsNameTheStatusAndTheBytesSent) {
  server_.Respond(Reply{.status = 500, .body = R"({"k":"from error body"})"});
  OrderedJson body = OrderedJson::object();
  for (int i = 0; i < 20; i++) body["key" + std::to_string(i)] = std::string(i * 7, 'a' + i);
  StringMap result;
  auto [resp, err] =
      client_->makeRequest("PUT", "/hosts/1/variables", nullptr, &body, Into(result));
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(err.message(), "HTTP Status Code: 500 Internal Server Error [sending " +
                               std::to_string(reqs[0].wire_length) + " bytes]");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 500);
  EXPECT_EQ(client_->GetStats().perKey.at("hosts"), reqs[0].wire_length);

  server_.Respond(Reply{.status = 404, .reason = "Nowhere"});
  auto [resp2, err2] = client_->makeRequest("DELETE", "/hosts/9", nullptr, nullptr, {});
  EXPECT_EQ(err2.message(), "HTTP Status Code: 404 Nowhere [sending 0 bytes]");
  EXPECT_EQ(resp2->StatusCode, 404);
  EXPECT_TRUE(log_.lines().empty()) << "a body that came with an error is dropped quietly";
}

TEST_F(ClientTest, EmptyAnswersLeaveTheResultAsItWas) {
  const Reply replies[] = {
      Reply{.status = 204},
      Reply{.body = "", .no_length = true},
      Reply{.body = ""},
      Reply{.body = "  \n", .no_length = true},
  };
  for (const Reply& reply : replies) {
    server_.Respond(reply);
    hostList result{std::vector<Host>{Host{.ID = 7}}};
    auto [resp, err] = client_->makeRequest("GET", "/hosts", nullptr, &kEmptyObject, Into(result));
    EXPECT_FALSE(err) << reply.status << ": " << err.message();
    ASSERT_TRUE(result.Data);
    EXPECT_EQ(result.Data->at(0).ID, 7u);
  }
}

TEST_F(ClientTest, RedirectsAreRefusedWithTheirResponse) {
  server_.Respond(Reply{.status = 302, .headers = {{"Location", "/elsewhere"}}});
  auto [resp, err] = client_->makeRequest("GET", "/hosts", nullptr, nullptr, {});
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode, 302);
  EXPECT_EQ(resp->Header.Get("Location"), "/elsewhere");
  EXPECT_TRUE(err.message().ends_with("api-client does not follow HTTP redirects"))
      << err.message();
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(ClientTest, UnrequestedBodyIsReportedOnce) {
  std::string payload = "ok\x01\x7f\xff\"quoted\" " + std::string(100, 'z');
  server_.Respond(Reply{.body = payload});
  auto [resp, err] = client_->makeRequest("POST", "/events", nullptr, &kEmptyObject, {});
  ASSERT_FALSE(err) << err.message();
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "POST /events unexpected payload[" + std::to_string(payload.size()) +
                          "] \"ok...\\\"quoted\\\" " + std::string(36, 'z') + "\"");

  client_->SetLog(nullptr);
  EXPECT_FALSE(client_->makeRequest("POST", "/events", nullptr, &kEmptyObject, {}).err);
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(ClientTest, CredentialsEchoedByTheServiceAreNotReported) {
  server_.Respond(Reply{.body = R"({"user":"u","pass":"s3cret"})"});
  EXPECT_FALSE(client_->Hosts.SetCredentials(17, "docdb", {{"user", "u"}, {"pass", "s3cret"}}).err);
  EXPECT_TRUE(log_.lines().empty());
}

// Answers the service may give that are not what was asked for: each is an error, nothing
// crashes or hangs, and the result record stays usable.
TEST_F(ClientTest, BadAnswersGiveErrorsAndKeepTheResultUsable) {
  struct Row {
    const char* name;
    Reply reply;
    const char* error_part;
  };
  std::string deep = R"({"data":[{"tags":)" + std::string(3 << 20, '[');
  std::string huge = R"({"data":[{"name":")" + std::string(3 << 20, 'x');
  std::string over = R"({"data":[{"name":")" + std::string(os::kWholeReadLimit, 'x') + R"("}]})";
  const Row rows[] = {
      {"invalid JSON", Reply{.body = "<html>oops</html>"}, "syntax error"},
      {"wrong types", Reply{.body = R"({"data":[{"id":"x","name":"n"}]})"},
       R"(cannot unmarshal string into "id")"},
      {"wrong top type", Reply{.body = "[]"}, "cannot unmarshal array"},
      {"truncated body", Reply{.body = R"({"data":[{"id":1)", .content_length = 200}, ""},
      {"announced but empty", Reply{.body = "", .content_length = 10}, ""},
      {"megabytes of nesting", Reply{.body = deep}, "nesting deeper than 1000 levels"},
      {"megabytes cut short", Reply{.body = huge}, "missing closing quote"},
      {"over the limit", Reply{.body = over}, "response body larger than the limit of 4 MiB"},
      {"slow body", Reply{.body = "{}", .stall = 5s}, ""},
  };
  for (const Row& r : rows) {
    server_.Respond(r.reply);
    // The slow body meets a short time limit; the others get time enough for megabytes.
    auto client = NewClient("tok", r.reply.stall > 0ms ? 300ms : 60s);
    hostList result{std::vector<Host>{Host{.ID = 7}}};
    auto start = std::chrono::steady_clock::now();
    auto [resp, err] = client->makeRequest("GET", "/hosts", nullptr, &kEmptyObject, Into(result));
    if (r.reply.stall > 0ms) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "held past the time limit";
    }
    ASSERT_TRUE(err) << r.name;
    EXPECT_NE(err.message().find(r.error_part), std::string::npos)
        << r.name << ": " << err.message();
    EXPECT_EQ(client->GetStats().requests, 1u) << r.name;
    if (result.Data && !result.Data->empty()) (void)result.Data->front().Name.size();
  }
}

TEST_F(ClientTest, TransportFailureIsCountedWithItsBytes) {
  std::string url = server_.Url();
  server_.Stop();
  auto [resp, err] = client_->makeRequest("PUT", "/hosts/1/tags", nullptr, &kEmptyObject, {});
  EXPECT_FALSE(resp);
  EXPECT_TRUE(err.message().starts_with("Put \"" + url + "/api/v2/hosts/1/tags\": "))
      << err.message();
  Stats s = client_->GetStats();
  EXPECT_EQ(s.requests, 1u);
  EXPECT_EQ(s.perKey.size(), 1u);
  EXPECT_GT(s.perKey["hosts"], 0u);
}

TEST_F(ClientTest, FailuresBeforeSendingAreNotCounted) {
  OrderedJson nan = std::numeric_limits<double>::quiet_NaN();
  auto [resp, err] = client_->makeRequest("PUT", "/x", nullptr, &nan, {});
  EXPECT_FALSE(resp);
  EXPECT_EQ(err.message(), "json: unsupported value: NaN");

  BaseURI = "http://[::1";
  auto broken = NewClient("tok", 2s);
  auto [resp2, err2] = broken->makeRequest("GET", "/hosts", nullptr, nullptr, {});
  EXPECT_FALSE(resp2);
  EXPECT_TRUE(err2);
  BaseURI = server_.Url() + "/api";
  EXPECT_FALSE(client_->makeRequest("GET", "/hosts", nullptr, nullptr, {}).err)
      << "a client keeps the address it was made with";

  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(client_->GetStats().requests, 1u);
  EXPECT_EQ(broken->GetStats().requests, 0u);
}

TEST_F(ClientTest, HeadResponsesAreNotDecoded) {
  server_.Respond(Reply{.body = R"({"k":"v"})"});
  StringMap result;
  auto [resp, err] = client_->makeRequest("HEAD", "/hosts", nullptr, nullptr, Into(result));
  EXPECT_FALSE(err) << err.message();
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(ClientTest, StatisticsKeys) {
  struct Row {
    const char* path;
    const char* key;
  };
  const Row rows[] = {
      {"/", "_"},
      {"nohost", "_"},
      {"//x", "_"},
      {"/events", "events"},
      {"/hosts?multi=true", "hosts?multi=true"},
      {"/hosts/17/credentials?type=docdb", "hosts"},
  };
  for (const Row& r : rows) {
    auto before = client_->GetStats().perKey[r.key];
    client_->makeRequest("PUT", r.path, nullptr, &kEmptyObject, {});
    EXPECT_GT(client_->GetStats().perKey[r.key], before) << r.path;
  }
  EXPECT_EQ(client_->GetStats().perKey.size(), 4u);
}

TEST_F(ClientTest, ProcessWideStatsAddUpEveryClient) {
  Stats before = GetStats();
  auto other = NewClient("other", 2s);
  client_->makeRequest("PUT", "/events", nullptr, &kEmptyObject, {});
  other->makeRequest("PUT", "/events", nullptr, &kEmptyObject, {});
  other->makeRequest("PUT", "/hosts/1", nullptr, &kEmptyObject, {});
  other->makeRequest("DELETE", "/hosts/1", nullptr, nullptr, {});
  Stats a = client_->GetStats();
  Stats b = other->GetStats();
  Stats after = GetStats();
  EXPECT_EQ(after.requests - before.requests, 4u);
  EXPECT_EQ(a.requests + b.requests, 4u);
  EXPECT_EQ(after.bytes - before.bytes, a.bytes + b.bytes);
  EXPECT_EQ(after.perKey["events"] - before.perKey["events"],
            a.perKey["events"] + b.perKey["events"]);
  EXPECT_EQ(after.perKey["hosts"] - before.perKey["hosts"], b.perKey["hosts"]);
}

TEST_F(ClientTest, ConcurrentCallsCountEveryExchange) {
  constexpr int kThreads = 4, kCalls = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; i++) {
        StringMap result;
        client_->makeRequest("GET", "/hosts", nullptr, &kEmptyObject, Into(result));
      }
    });
  }
  for (auto& t : threads) t.join();
  Stats s = client_->GetStats();
  EXPECT_EQ(s.requests, kThreads * kCalls);
  EXPECT_EQ(server_.Requests().size(), static_cast<std::size_t>(kThreads * kCalls));
}

TEST(QueryStringTest, SortsAndEscapesLikeAForm) {
  EXPECT_EQ(buildQueryString({}), "");
  EXPECT_EQ(buildQueryString({{"noCache", "true"}, {"host", "17"}, {"nest", ""}}),
            "?host=17&nest=&noCache=true");
  EXPECT_EQ(buildQueryString({{"host", "(^17 and not 18)"}}), "?host=%28%5E17+and+not+18%29");
  EXPECT_EQ(buildQueryString({{"a b", "-_.~/?&=+\xc3\xa9"}}), "?a+b=-_.~%2F%3F%26%3D%2B%C3%A9");
}

}  // namespace
}  // namespace zt::apiclient
