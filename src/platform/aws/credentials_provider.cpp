#include "platform/aws/credentials_provider.h"

namespace zt::aws {

CachedCredentials::CachedCredentials(std::unique_ptr<CredentialsProvider> source,
                                     std::chrono::milliseconds margin, Clock now)
    : source_(std::move(source)), margin_(margin), now_(std::move(now)) {}

Result<Credentials> CachedCredentials::Retrieve() {
  runtime::MutexLock lock(mu_);
  const auto now = now_();
  // Never subtracts from the expiry, which may be the clock's earliest or latest time.
  if (held_ && (!held_->expires || (now<*held_->expires&& * held_->expires - now> margin_))) {
    return {*held_, {}};
  }
  auto [fresh, err] = source_->Retrieve();
  if (!err) {
    held_ = fresh;
    return {std::move(fresh), {}};
  }
  if (held_ && now < *held_->expires) return {*held_, {}};
  return {{}, err};
}

}  // namespace zt::aws
