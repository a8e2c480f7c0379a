#include "platform/aws/retry.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

namespace zt::aws {
namespace {

double ProcessRandom() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  std::lock_guard lock(mu);
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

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
  return e.status == 429 || kCodes.contains(e.code);
}

bool IsRetryable(const ApiError& e) { return e.status >= 500 || IsThrottling(e); }

std::chrono::milliseconds BackoffDelay(const RetryPolicy& policy, int retry) {
  using std::chrono::milliseconds;
  const int shift = std::clamp(retry - 1, 0, 30);
  const milliseconds ceiling =
      std::min<milliseconds>(policy.baseDelay * (1LL << shift), policy.maxBackoff);
  const double r = policy.random ? policy.random() : ProcessRandom();
  return milliseconds(static_cast<milliseconds::rep>(r * static_cast<double>(ceiling.count())));
}

Result<Response> SendWithRetries(HttpSender& sender, const RetryPolicy& policy,
                                 const std::string& what,
                                 const std::function<Result<Request>()>& build,
                                 ErrorReader readError) {
  const int attempts = std::max(1, policy.maxAttempts);
  Error last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(BackoffDelay(policy, attempt - 1));
    auto [req, buildErr] = build();
    if (buildErr) return {{}, Error(what + ": " + buildErr.message())};
    auto [resp, err] = sender.Send(req);
    if (err) {
      last = Error(what + ": " + err.message());
      continue;
    }
    if (resp.status >= 200 && resp.status < 300) return {std::move(resp), {}};
    ApiError apiErr = readError(resp);
    last = Error(what + ": " + apiErr.Text());
    if (!IsRetryable(apiErr)) return {{}, last};
  }
  if (attempts == 1) return {{}, last};
  return {{}, Error(last.message() + "; gave up after " + std::to_string(attempts) + " attempts")};
}

}  // namespace zt::aws
