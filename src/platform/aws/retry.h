// The retry policy of the AWS SDKs' standard mode: up to 3 attempts; throttling errors, 5xx
// replies and transport failures are retried after an exponential backoff with full jitter
// (a random delay below base * 2^(n-1) before retry n, capped at 20 s); nothing else is retried.
// Thread-safe.
#pragma once

#include <chrono>
#include <functional>

#include "platform/aws/api_error.h"
#include "platform/aws/http_sender.h"

namespace zt::aws {

struct RetryPolicy {
  int maxAttempts = 3;
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxBackoff{20000};
  // A number in [0, 1) for the jitter; none: a process-wide random generator.
  std::function<double()> random;
};

// True for the error codes and statuses by which AWS services ask callers to slow down.
bool IsThrottling(const ApiError& e);
// True when an error reply may succeed when sent again: throttling or a 5xx status.
bool IsRetryable(const ApiError& e);

// The wait before retry n (1 for the second attempt).
std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry);

// Reads the error reply of a protocol.
using ErrorReader = ApiError (*)(const Response&);

// Sends the request that build() makes (anew for each attempt, so that it is signed afresh) until
// a reply with a 2xx status comes, the failure is not retryable, or the attempts are used up.
// An error of build() ends the calls at once. Errors begin with `what` and ": "; when all attempts
// failed, "; gave up after N attempts" follows.
Result<Response> SendWithRetries(HttpSender& sender, const RetryPolicy& policy,
                                 const std::string& what,
                                 const std::function<Result<Request>()>& build,
                                 ErrorReader readError);

}  // namespace zt::aws
