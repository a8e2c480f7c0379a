/*
 * Steers a token bucket by the outcome of requests. Reserve takes a token before a request and
 * says how long to wait; Record counts the finished request, derives a new rate from the CUBIC
 * state and sets it on the bucket. The public methods take the mutex, and the private ones rely on
 * it being held.
 */
#include "platform/aws/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace zt::aws {
namespace {

constexpr double kMinRate = 0.5;       // requests a second
constexpr double kMaxRateScale = 2.0;  // of the measured rate
constexpr double kSmoothing = 0.8;
constexpr double kStepsPerSecond = 2;  // the measured rate is updated every half second
constexpr double kScale = 0.4;         // CUBIC's C
constexpr double kBeta = 0.7;          // CUBIC's multiplicative decrease

// Seconds from a throttling until the curve is back at wMax: for 10, cbrt(10 * 0.3 / 0.4) is about
// 1.96.
double zeroPoint(double wMax) { return std::cbrt(wMax * (1 - kBeta) / kScale); }

}  // namespace

RateLimiter::RateLimiter(double now)
    : lastRefill_(now), lastStep_(std::floor(now)), lastThrottle_(now) {}

void RateLimiter::refill(double now) {
  capacity_ = std::min(maxCapacity_, capacity_ + std::max(0.0, now - lastRefill_) * fillRate_);
  lastRefill_ = std::max(lastRefill_, now);
}

void RateLimiter::setMaxRate(double rate, double now) {
  refill(now);  // what was due at the old rate
  fillRate_ = std::max(rate, kMinRate);
  maxCapacity_ = std::max(rate, 1.0);
  capacity_ = std::min(capacity_, maxCapacity_);
}

double RateLimiter::measure(double now) {
  // Rounds down to a half second: 10.7 gives floor(21.4) / 2 = 10.5.
  const double step = std::floor(now * kStepsPerSecond) / kStepsPerSecond;
  ++countInStep_;
  if (step > lastStep_) {
    const double current = countInStep_ / (step - lastStep_);
    measuredRate_ = current * kSmoothing + measuredRate_ * (1 - kSmoothing);
    countInStep_ = 0;
    lastStep_ = step;
  }
  return measuredRate_;
}

double RateLimiter::Reserve(double now) {
  runtime::MutexLock lock(mu_);
  if (!enabled_) return 0;
  refill(now);
  // A negative balance queues callers: at 2 tokens a second, -1 means waiting 0.5 s and -2 a full
  // second.
  capacity_ -= 1;
  return capacity_ >= 0 ? 0 : -capacity_ / fillRate_;
}

void RateLimiter::Record(double now, bool throttled) {
  runtime::MutexLock lock(mu_);
  const double measured = measure(now);
  double rate;
  if (!throttled) {
    // At the moment of throttling this equals 0.7 * wMax_, so growth starts where the cut left the
    // rate.
    rate = kScale * std::pow(now - lastThrottle_ - k_, 3) + wMax_;
  } else {
    wMax_ = enabled_ ? std::min(measured, fillRate_) : measured;
    k_ = zeroPoint(wMax_);
    lastThrottle_ = now;
    rate = wMax_ * kBeta;
    enabled_ = true;
  }
  setMaxRate(std::min(rate, kMaxRateScale * measured), now);
}

double RateLimiter::FillRate() {
  runtime::MutexLock lock(mu_);
  return fillRate_;
}

bool RateLimiter::Enabled() {
  runtime::MutexLock lock(mu_);
  return enabled_;
}

}  // namespace zt::aws
