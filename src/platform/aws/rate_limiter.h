// RateLimiter: the client-side rate limiting of one AWS client in the SDKs' adaptive retry mode.
// It is off until the first throttling answer. From then on every attempt first takes a token from
// a bucket whose fill rate follows CUBIC: at each throttling answer the rate drops to 70 % of the
// rate the client was sending at, then grows back along a cubic curve while answers are not
// throttled, never above twice the measured send rate (and never below half a request a second).
// The measured rate is smoothed over half-second steps. Times are seconds on a monotonic clock
// that the caller reads. Thread-safe.
#pragma once

#include "platform/runtime/lock.h"

namespace zt::aws {

class RateLimiter {
 public:
  explicit RateLimiter(double now);

  // Takes the token for an attempt about to be sent; returns how many seconds the caller must wait
  // before sending it (0 while the limiter is off or a token is at hand).
  double Reserve(double now);
  // Records the outcome of an attempt: a throttling answer, or anything else (a success, another
  // error or a transport failure).
  void Record(double now, bool throttled);

  // The bucket's fill rate in requests a second, and whether the limiter is on.
  double FillRate();
  bool Enabled();

 private:
  void refill(double now) ZT_REQUIRES(mu_);
  void setMaxRate(double rate, double now) ZT_REQUIRES(mu_);
  double measure(double now) ZT_REQUIRES(mu_);

  runtime::PlainMutex mu_;
  bool enabled_ ZT_GUARDED_BY(mu_) = false;
  // The token bucket.
  double fillRate_ ZT_GUARDED_BY(mu_) = 1;
  double maxCapacity_ ZT_GUARDED_BY(mu_) = 1;
  double capacity_ ZT_GUARDED_BY(mu_) = 0;  // below 0 while reserved tokens are awaited
  double lastRefill_ ZT_GUARDED_BY(mu_);
  // The measured send rate.
  double measuredRate_ ZT_GUARDED_BY(mu_) = 0;
  double lastStep_ ZT_GUARDED_BY(mu_);
  int countInStep_ ZT_GUARDED_BY(mu_) = 0;
  // CUBIC's state.
  double wMax_ ZT_GUARDED_BY(mu_) = 0;
  double k_ ZT_GUARDED_BY(mu_) = 0;
  double lastThrottle_ ZT_GUARDED_BY(mu_);
};

}  // namespace zt::aws
