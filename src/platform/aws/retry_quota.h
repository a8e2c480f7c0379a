// RetryQuota: the retry budget of one AWS client in the SDKs' standard retry mode. It holds 500
// tokens. A retry takes 5 (10 after a timeout); with fewer left, the failure is not retried. A
// call that succeeds at the first attempt gives 1 token back, one that succeeds after retries gives
// back what its last retry took; the quota never grows above 500. So when most calls fail, a client
// stops adding retries to the load of a service in trouble, and starts again as calls succeed.
// Thread-safe.
#pragma once

#include "platform/runtime/lock.h"

namespace zt::aws {

class RetryQuota {
 public:
  static constexpr int kCapacity = 500;
  static constexpr int kRetryCost = 5;
  static constexpr int kTimeoutRetryCost = 10;
  static constexpr int kNoRetryIncrement = 1;

  // Takes `amount` tokens; false (and nothing taken) when fewer are left.
  bool Acquire(int amount);
  // Gives tokens back, up to the capacity.
  void Release(int amount);
  int Available();

 private:
  runtime::PlainMutex mu_;
  int available_ ZT_GUARDED_BY(mu_) = kCapacity;
};

}  // namespace zt::aws
