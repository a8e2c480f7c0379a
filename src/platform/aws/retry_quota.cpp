/*
 * Counts retry tokens under one mutex, so that checking and taking are a single step.
 */
#include "platform/aws/retry_quota.h"

#include <algorithm>

namespace zt::aws {

bool RetryQuota::Acquire(int amount) {
  runtime::MutexLock lock(mu_);
  if (amount > available_) return false;
  available_ -= amount;
  return true;
}

void RetryQuota::Release(int amount) {
  runtime::MutexLock lock(mu_);
  // With 498 tokens left, giving back 5 yields 500, not 503.
  available_ = std::min(kCapacity, available_ + amount);
}

int RetryQuota::Available() {
  runtime::MutexLock lock(mu_);
  return available_;
}

}  // namespace zt::aws
