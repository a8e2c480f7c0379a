/*
 * Sends a request until it succeeds, fails for good, or runs out of attempts or quota. Each round
 * of SendWithRetries waits for the rate limiter, builds and sends the request, sorts the outcome
 * with IsThrottling and IsRetryable and reports it to the limiter; before another round it pays
 * from the quota and sleeps for BackoffDelay. ForClient supplies the quota and the limiter, and a
 * policy without them skips those steps.
 */
#include "platform/aws/retry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "platform/runtime/timer.h"
#include "platform/runtime/waits.h"
#include "platform/text/text.h"

namespace zt::aws {
namespace {

double ProcessRandom() {
  static std::mutex mu;
  // One generator serves the whole process; drawing from it changes its state, hence the mutex.
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

double monotonicSeconds() {
  // The limiter works with differences between times, which a change of the system clock must not
  // disturb.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void wait(const RetryPolicy& policy, std::chrono::milliseconds d) {
  if (d <= std::chrono::milliseconds::zero()) return;
  if (policy.sleep) return policy.sleep(d);
  runtime::Sleeping sleeping;
  runtime::Timer timer(d);
  std::ignore = timer.C().recv();
}

// A connection or answer that took too long: the transport's texts for its limits (dial "i/o
// timeout", "TLS handshake timeout", "timeout awaiting response headers", the client's
// "Client.Timeout exceeded") all say so.
bool isTimeout(const Error& err) {
  return text::AsciiLower(err.message()).find("timeout") != std::string::npos;
}

}  // namespace

RetryPolicy ForClient(RetryPolicy base) {
  // A new quota for each call, so clients made from one base policy do not use up each other's
  // retries.
  base.quota = std::make_shared<RetryQuota>();
  base.limiter = base.mode == RetryMode::kAdaptive
                     ? std::make_shared<RateLimiter>(monotonicSeconds())
                     : nullptr;
  return base;
}

bool IsThrottling(const ApiError& e) {
  static const std::set<std::string> kCodes = {
      "Throttling",
      "ThrottlingException",
      "ThrottledException",
      "RequestThrottledException",
      "TooManyRequestsException",
      "ProvisionedThroughputExceededException",
      "TransactionInProgressException",
      "RequestLimitExceeded",
      "BandwidthLimitExceeded",
      "LimitExceededException",
      "RequestThrottled",
      "SlowDown",
      "PriorRequestNotComplete",
      "EC2ThrottledException",
  };
  // The code counts whatever the status, so a 400 with "ThrottlingException" is retried too.
  return e.status == 429 || kCodes.contains(e.code);
}

bool IsRetryable(const ApiError& e) { return e.status >= 500 || IsThrottling(e); }

std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry) {
  using std::chrono::milliseconds;
  // Bounded so that the shift stays valid for any retry number. With a base of 100 ms, retry 1 has
  // a ceiling of 100 ms and retry 3 one of 100 * 4 = 400 ms, unless maxBackoff is lower.
  const int shift = std::clamp(retry - 1, 0, 30);
  const milliseconds ceiling =
      std::min<milliseconds>(policy.baseDelay * (1LL << shift), policy.maxBackoff);
  const double r = policy.random ? policy.random() : ProcessRandom();
  // Takes a random share of the ceiling, so clients that failed together spread out: 0.5 of 400 ms
  // waits 200 ms.
  return milliseconds(static_cast<milliseconds::rep>(r * static_cast<double>(ceiling.count())));
}

Result<Response> SendWithRetries(HttpSender& sender, const RetryPolicy& policy,
                                 const std::string& what,
                                 const std::function<Result<Request>()>& build,
                                 ErrorReader readError) {
  // A limit of zero or less still sends once.
  const int attempts = std::max(1, policy.maxAttempts);
  int retryCost = 0;  // the tokens the latest retry took from the quota
  Error last;
  for (int attempt = 1;; ++attempt) {
    if (policy.limiter) {
      const double delay = policy.limiter->Reserve(monotonicSeconds());
      // Rounded up, since a shorter wait would send before the token is due: 0.0004 s becomes 1
      // ms.
      wait(policy, std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(delay * 1000))));
    }
    // Built after the wait and anew for each attempt, so whatever in it depends on the time is
    // current. A failure to build ends the call without a retry.
    auto [req, buildErr] = build();
    if (buildErr) return {{}, Error(what + ": " + buildErr.message())};
    auto [resp, err] = sender.Send(req);
    bool throttled = false;
    // Stays true when Send itself fails, so every transport error may be retried.
    bool retryable = true;
    if (err) {
      last = Error(what + ": " + err.message());
    } else if (resp.status >= 200 && resp.status < 300) {
      if (policy.limiter) policy.limiter->Record(monotonicSeconds(), false);
      // After a retry this releases what the latest one took; a success at the first attempt
      // releases kNoRetryIncrement.
      if (policy.quota)
        policy.quota->Release(retryCost ? retryCost : RetryQuota::kNoRetryIncrement);
      return {std::move(resp), {}};
    } else {
      ApiError apiErr = readError(resp);
      last = Error(what + ": " + apiErr.Text());
      throttled = IsThrottling(apiErr);
      retryable = IsRetryable(apiErr);
    }
    if (policy.limiter) policy.limiter->Record(monotonicSeconds(), throttled);
    if (!retryable) return {{}, last};
    // Comes before Acquire, so the last attempt takes nothing from the quota.
    if (attempt == attempts) break;
    retryCost = err && isTimeout(err) ? RetryQuota::kTimeoutRetryCost : RetryQuota::kRetryCost;
    if (policy.quota && !policy.quota->Acquire(retryCost)) {
      const std::string ended = attempt == 1
                                    ? "; not retried"
                                    : "; gave up after " + std::to_string(attempt) + " attempts";
      return {{}, Error(last.message() + ended + ": retry quota exhausted")};
    }
    // The number of the attempt that failed is also that of the coming retry, counted from 1 as
    // BackoffDelay expects.
    wait(policy, BackoffDelay(policy, attempt));
  }
  if (attempts == 1) return {{}, last};
  return {{}, Error(last.message() + "; gave up after " + std::to_string(attempts) + " attempts")};
}

}  // namespace zt::aws
