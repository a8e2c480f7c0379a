// The retry policy of the AWS SDKs' standard and adaptive modes: up to 3 attempts by default;
// throttling errors, 5xx replies and transport failures are retried after an exponential backoff
// with full jitter (a random delay below base * 2^(n-1) before retry n, capped at 20 s); nothing
// else is retried. A client's retries draw on its retry quota (retry_quota.h); in adaptive mode
// its attempts also wait for its rate limiter (rate_limiter.h). Thread-safe.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/aws/api_error.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/rate_limiter.h"
#include "platform/aws/retry_quota.h"

namespace zt::aws {

enum class RetryMode { kStandard, kAdaptive };

struct RetryPolicy {
  RetryMode mode = RetryMode::kStandard;
  int maxAttempts = 3;
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxBackoff{20000};
  // A number in [0, 1) for the jitter; none: a process-wide random generator.
  std::function<double()> random;
  // Waits out a backoff or the rate limiter's delay; none: a timer of the task runtime.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The state of one client (ForClient). Without a quota retries are limited only by the attempts;
  // without a limiter attempts are never delayed.
  std::shared_ptr<RetryQuota> quota;
  std::shared_ptr<RateLimiter> limiter;
};

// The policy for a new client: a retry quota of its own and, in adaptive mode, a rate limiter.
RetryPolicy ForClient(RetryPolicy base);

// True for the error codes and statuses by which AWS services ask callers to slow down.
bool IsThrottling(const ApiError& e);
// True when an error reply may succeed when sent again: throttling or a 5xx status.
bool IsRetryable(const ApiError& e);

// The wait before retry n (1 for the second attempt).
std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry);

// Reads the error reply of a protocol.
using ErrorReader = ApiError (*)(const Response&);

// Sends the request that build() makes (anew for each attempt, so that it is signed afresh) until
// a reply with a 2xx status comes, the failure is not retryable, the attempts are used up or the
// retry quota has too few tokens left. An error of build() ends the calls at once. Errors begin
// with `what` and ": "; when all attempts failed, "; gave up after N attempts" follows, and when
// the quota stopped the retries "; not retried: retry quota exhausted" (after the first attempt)
// or "; gave up after N attempts: retry quota exhausted".
Result<Response> SendWithRetries(HttpSender& sender, const RetryPolicy& policy,
                                 const std::string& what,
                                 const std::function<Result<Request>()>& build,
                                 ErrorReader readError);

}  // namespace zt::aws
