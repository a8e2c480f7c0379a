// CredentialsProvider: where a client gets the credentials to sign a request with, and the two
// general providers: a fixed set, and a cache in front of a source of temporary credentials.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/aws/credentials.h"
#include "platform/error/error.h"
#include "platform/runtime/mutex.h"

namespace zt::aws {

using Clock = std::function<std::chrono::system_clock::time_point()>;

class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // The credentials to sign with now. Errors never hold a secret. Thread-safe.
  virtual Result<Credentials> Retrieve() = 0;
};

// Always the same credentials (long-term keys from the environment or a profile).
class StaticCredentials : public CredentialsProvider {
 public:
  explicit StaticCredentials(Credentials creds) : creds_(std::move(creds)) {}
  Result<Credentials> Retrieve() override { return {creds_, {}}; }

 private:
  const Credentials creds_;
};

// Fetches credentials from a source once and hands them out until they come within `margin` of
// their expiry; then the next Retrieve fetches again. Credentials without expiry are kept for
// good. When a fetch fails while the held credentials have not expired yet, those are handed out
// and the next call tries again. Thread-safe: one fetch at a time, the others wait for it.
class CachedCredentials : public CredentialsProvider {
 public:
  CachedCredentials(std::unique_ptr<CredentialsProvider> source, std::chrono::milliseconds margin,
                    Clock now);
  Result<Credentials> Retrieve() override;

 private:
  const std::unique_ptr<CredentialsProvider> source_;
  const std::chrono::milliseconds margin_;
  const Clock now_;
  runtime::Mutex mu_;  // held across the fetch
  std::optional<Credentials> held_ ZT_GUARDED_BY(mu_);
};

}  // namespace zt::aws
