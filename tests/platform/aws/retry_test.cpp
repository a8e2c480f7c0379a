/*
 * Checks the backoff, the choice of what to retry, the retry quota and the adaptive mode's waits
 * without a network. ScriptedSender stands in for the HTTP side: it hands out prepared outcomes in
 * order and keeps the requests, so a test can compare the attempts made and the final error text
 * with what it expects. The quota and the rate limiter come with a policy made by ForClient, and
 * their tests run several calls on one such policy because that state carries over from call to
 * call.
 */
#include "platform/aws/retry.h"

#include <gtest/gtest.h>

#include <deque>

namespace zt::aws {
namespace {

using std::chrono::milliseconds;

TEST(RetryTest, BackoffGrowsAndIsCapped) {
  RetryPolicy p;
  // With the draw fixed at one half, each delay is half its ceiling. The ceiling doubles from 1 s
  // at attempt 1 to 2 s at attempt 2; by attempt 6 it would be 32 s, so the 20 s cap applies and
  // gives 10 s.
  p.random = [] { return 0.5; };
  EXPECT_EQ(BackoffDelay(p, 1), milliseconds(500));
  EXPECT_EQ(BackoffDelay(p, 2), milliseconds(1000));
  EXPECT_EQ(BackoffDelay(p, 6), milliseconds(10000));
  EXPECT_EQ(BackoffDelay(p, 7), milliseconds(10000)) << "capped at 20 s before the jitter";
  // Doubling 1000 ms 59 times goes beyond a 64-bit count, so a high attempt number must still land
  // on the cap instead of overflowing.
  EXPECT_EQ(BackoffDelay(p, 60), milliseconds(10000));
  p.random = [] { return 0.0; };
  EXPECT_EQ(BackoffDelay(p, 3), milliseconds(0));
  // Uses the policy's own random source, so only the range can be checked: 0 is allowed, the 2000
  // ms ceiling of attempt 2 is not.
  RetryPolicy unseeded;
  for (int i = 0; i < 100; ++i) {
    auto d = BackoffDelay(unseeded, 2);
    EXPECT_TRUE(d >= milliseconds(0) && d < milliseconds(2000)) << d.count();
  }
}

TEST(RetryTest, WhatIsRetryable) {
  struct Row {
    int status;
    const char* code;
    bool retry;
  };
  // Status 400 is retried only for the throttling codes, while 429 and 5xx are retried even with
  // an empty code. The last row shows that codes are matched by case.
  const Row rows[] = {
      {400, "Throttling", true},
      {400, "ThrottlingException", true},
      {400, "RequestLimitExceeded", true},
      {429, "", true},
      {500, "InternalFailure", true},
      {503, "", true},
      {400, "ValidationError", false},
      {403, "SignatureDoesNotMatch", false},
      {404, "DBClusterNotFoundFault", false},
      {400, "throttling", false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsRetryable(ApiError{r.status, r.code, "", ""}), r.retry) << r.status << r.code;
  }
}

// Answers each Send with the next scripted outcome and records the requests.
class ScriptedSender : public HttpSender {
 public:
  explicit ScriptedSender(std::deque<Result<Response>> script) : script_(std::move(script)) {}
  Result<Response> Send(const Request& req) override {
    // Recorded before the outcome is looked at, so sends that end in a transport error count as
    // attempts too.
    sent.push_back(req);
    // A script needs one outcome for each send that takes place, as front() on an empty deque is
    // undefined. Outcomes left over do no harm.
    auto next = script_.front();
    script_.pop_front();
    return next;
  }
  std::vector<Request> sent;

 private:
  std::deque<Result<Response>> script_;
};

Result<Response> Reply(int status, std::string body = "") { return {{status, {}, body}, {}}; }
// A transport failure has an error and no usable response, so there is no status to judge it by.
Result<Response> Broken() { return {{}, Error("Post \"http://x/\": connection refused")}; }
// Holds a code, a message and a request id, so that the row which gives up shows all three in its
// error.
const char kThrottled[] =
    "<ErrorResponse><Error><Code>Throttling</Code><Message>Rate exceeded"
    "</Message></Error><RequestId>r1</RequestId></ErrorResponse>";

TEST(RetryTest, RetriesOnlyWhatMaySucceedLater) {
  struct Row {
    const char* name;
    std::deque<Result<Response>> script;
    size_t sends;
    const char* error;  // empty: success
  };
  const Row rows[] = {
      {"success at once", {Reply(200, "ok")}, 1, ""},
      {"throttled then success", {Reply(400, kThrottled), Reply(200, "ok")}, 2, ""},
      {"5xx and transport failure then success", {Reply(503), Broken(), Reply(200)}, 3, ""},
      {"client error is final",
       {Reply(400,
              "<ErrorResponse><Error><Code>InvalidParameterValue"
              "</Code></Error></ErrorResponse>")},
       1,
       "Op: InvalidParameterValue (status code: 400)"},
      {"three throttles",
       {Reply(400, kThrottled), Reply(400, kThrottled), Reply(400, kThrottled)},
       3,
       "Op: Throttling: Rate exceeded (status code: 400, request id: r1); gave up after 3 "
       "attempts"},
      {"three transport failures",
       {Broken(), Broken(), Broken()},
       3,
       "Op: Post \"http://x/\": connection refused; gave up after 3 attempts"},
  };
  RetryPolicy p;
  // The sleep is not replaced here, so a tiny base keeps the real waits to a few milliseconds.
  p.baseDelay = milliseconds(1);
  for (const Row& r : rows) {
    ScriptedSender sender(r.script);
    int built = 0;
    auto build = [&]() -> Result<Request> {
      ++built;
      return {Request{"POST", "http", "x", "/", "", {}, std::to_string(built)}, {}};
    };
    auto [resp, err] = SendWithRetries(sender, p, "Op", build, ParseXmlError);
    EXPECT_EQ(sender.sent.size(), r.sends) << r.name;
    EXPECT_EQ(built, static_cast<int>(r.sends)) << r.name << ": each attempt is built afresh";
    EXPECT_EQ(err.message(), r.error) << r.name;
  }
}

TEST(RetryTest, TheRetryQuotaStopsRetriesWhileMostCallsFail) {
  RetryPolicy p = ForClient(RetryPolicy{});
  p.sleep = [](milliseconds) {};
  auto call = [&p](std::deque<Result<Response>> script) {
    ScriptedSender sender(std::move(script));
    auto [resp, err] = SendWithRetries(
        sender, p, "Op", [] { return Result<Request>{Request{}, {}}; }, ParseXmlError);
    return std::pair{sender.sent.size(), err.message()};
  };
  // Two retries take 10 of the 500 tokens, or 20 after timeouts, whichever limit of the transport
  // ran out.
  int expected = RetryQuota::kCapacity;
  for (const char* timeout : {"dial tcp 10.0.0.1:80: i/o timeout", "net/http: TLS handshake timeout",
                              "net/http: timeout awaiting response headers",
                              "net/http: request canceled (Client.Timeout exceeded while awaiting "
                              "headers)"}) {
    const Result<Response> timedOut{{}, Error(std::string("Post \"http://x/\": ") + timeout)};
    call({timedOut, timedOut, timedOut});
    // Each call makes two retries at 10 tokens each, so the four texts take the count from 500 to
    // 480, 460, 440 and 420.
    expected -= 20;
    EXPECT_EQ(p.quota->Available(), expected) << timeout;
  }
  while (p.quota->Available() >= 10) call({Reply(500), Reply(500), Reply(500)});
  // A plain 500 costs 5 tokens a retry, so each call above takes 10 and the remaining 420 run out
  // exactly.
  EXPECT_EQ(p.quota->Available(), 0);
  auto [sends, err] = call({Reply(503), Reply(200)});
  // The first failure is final although 503 is retryable; the scripted 200 is never asked for.
  EXPECT_EQ(sends, 1u);
  EXPECT_TRUE(err.ends_with(" (status code: 503); not retried: retry quota exhausted")) << err;

  // A call that succeeds at once gives a token back; one that succeeds after a retry gives back
  // what its retry took.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(call({Reply(200)}), std::pair(size_t{1}, std::string()));
  // The retry takes the 5 tokens just earned, and the success returns them, so the count goes from
  // 5 to 0 and back to 5.
  EXPECT_EQ(call({Reply(500), Reply(200)}), std::pair(size_t{2}, std::string()));
  EXPECT_EQ(p.quota->Available(), 5);
  std::tie(sends, err) = call({Reply(500), Reply(500), Reply(500)});
  // Five tokens pay for one retry. The second failure finds none left, so the third outcome stays
  // in the script.
  EXPECT_EQ(sends, 2u);
  EXPECT_TRUE(err.ends_with("; gave up after 2 attempts: retry quota exhausted")) << err;
}

TEST(RetryTest, AdaptiveModeDelaysAttemptsAfterThrottling) {
  RetryPolicy base;
  base.mode = RetryMode::kAdaptive;
  base.random = [] { return 0.0; };  // no backoff: every wait is the rate limiter's
  RetryPolicy p = ForClient(base);
  ASSERT_TRUE(p.limiter);
  EXPECT_FALSE(ForClient(RetryPolicy{}).limiter) << "standard mode has none";
  std::vector<milliseconds> waits;
  // Waits are noted but not slept, so the calls below come faster than the limiter allows and have
  // to ask for delays.
  p.sleep = [&waits](milliseconds d) { waits.push_back(d); };
  auto call = [&p](std::deque<Result<Response>> script) {
    ScriptedSender sender(std::move(script));
    return SendWithRetries(sender, p, "Op", [] { return Result<Request>{Request{}, {}}; },
                           ParseXmlError)
        .err;
  };
  EXPECT_FALSE(call({Reply(200)}));
  EXPECT_TRUE(waits.empty()) << "no delay before the first throttling answer";
  EXPECT_FALSE(call({Reply(400, kThrottled), Reply(200)}));
  EXPECT_TRUE(p.limiter->Enabled());
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(call({Reply(200)}));
  ASSERT_FALSE(waits.empty()) << "sends beyond the limiter's rate wait for their tokens";
  for (milliseconds w : waits) EXPECT_GT(w, milliseconds(0));
}

TEST(RetryTest, BuildErrorEndsAtOnce) {
  // An empty script is enough, because a failed build must return before anything is sent.
  ScriptedSender sender({});
  auto [resp, err] = SendWithRetries(
      sender, RetryPolicy{}, "Op",
      [] {
        return Result<Request>{{}, Error("no credentials")};
      },
      ParseXmlError);
  EXPECT_EQ(err.message(), "Op: no credentials");
  EXPECT_TRUE(sender.sent.empty());
}

TEST(RetryTest, BackoffBoundsOfTheWaits) {
  for (double r : {0.0, 0.999}) {
    ScriptedSender sender({Reply(500), Reply(500), Reply(500)});
    RetryPolicy p;
    // Three sends have two waits between them, with ceilings of 40 and 80 ms. At 0.999 the draws
    // give 39.96 and 79.92 ms; cut to whole milliseconds that is 39 + 79 = 118, the lower bound
    // tested below.
    p.baseDelay = milliseconds(40);
    p.random = [r] { return r; };
    auto start = std::chrono::steady_clock::now();
    auto [resp, err] = SendWithRetries(
        sender, p, "Op",
        [] {
          return Result<Request>{Request{}, {}};
        },
        ParseXmlError);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err) << "every try failed";
    // Waits below 40 ms and 80 ms: at most 120 ms in all, at least 0.999 of it at the top.
    if (r > 0) {
      EXPECT_GE(waited, milliseconds(118));
    }
    EXPECT_EQ(sender.sent.size(), 3u);
  }
}

}  // namespace
}  // namespace zt::aws
