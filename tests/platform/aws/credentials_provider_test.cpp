#include "platform/aws/credentials_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/aws/credentials_json.h"

namespace zt::aws {
namespace {

using namespace std::chrono;
using Tp = system_clock::time_point;

// Hands out numbered temporary credentials that live `life` from the fake clock's time; can be
// told to fail.
class CountingSource : public CredentialsProvider {
 public:
  CountingSource(const Tp* clock, seconds life) : clock_(clock), life_(life) {}
  Result<Credentials> Retrieve() override {
    int n = ++calls;
    if (fail) return {{}, Error("source down")};
    return {Credentials{"AKID" + std::to_string(n), "S", "T", *clock_ + life_, "test"}, {}};
  }
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};

 private:
  const Tp* clock_;
  seconds life_;
};

TEST(CachedCredentialsTest, RefreshesWithinTheMarginOfExpiry) {
  Tp now = Tp{} + hours(1000);
  auto source = std::make_unique<CountingSource>(&now, minutes(60));
  CountingSource& src = *source;
  CachedCredentials cache(std::move(source), minutes(5), [&] { return now; });

  EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID1");
  now += minutes(54);
  EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID1") << "6 minutes left: kept";
  now += minutes(1) + seconds(1);
  EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID2") << "under 5 minutes left: fetched again";
  EXPECT_EQ(src.calls, 2);

  // A failed refresh hands out what is held while it is valid, then the error.
  now += minutes(56);
  src.fail = true;
  auto [held, err] = cache.Retrieve();
  EXPECT_FALSE(err);
  EXPECT_EQ(held.accessKeyId, "AKID2");
  now += minutes(4);
  auto [none, err2] = cache.Retrieve();
  EXPECT_EQ(err2.message(), "source down");
  src.fail = false;
  EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID5") << "recovers on the next call";
}

// Expiries at the ends of the calendar, as a credential document may give them: the far one is
// fetched once, the long-past one every time.
TEST(CachedCredentialsTest, ExtremeExpiriesNeitherWrapNorOverflow) {
  struct Row {
    const char* expiration;
    int calls;
  } rows[] = {{"9999-12-31T23:59:59Z", 1}, {"0001-01-01T00:00:00Z", 3}};
  for (const Row& r : rows) {
    class Document : public CredentialsProvider {
     public:
      explicit Document(const char* expiration) : expiration_(expiration) {}
      Result<Credentials> Retrieve() override {
        ++calls;
        return ParseCredentialsJson(std::string(R"({"AccessKeyId":"AKID","SecretAccessKey":"S",)") +
                                        R"("Token":"T","Expiration":")" + expiration_ + R"("})",
                                    "test");
      }
      int calls = 0;

     private:
      const char* expiration_;
    };
    auto source = std::make_unique<Document>(r.expiration);
    Document& doc = *source;
    Tp now = system_clock::now();
    CachedCredentials cache(std::move(source), minutes(5), [&] { return now; });
    for (int i = 0; i < 3; ++i, now += hours(1000)) EXPECT_FALSE(cache.Retrieve().err);
    EXPECT_EQ(doc.calls, r.calls) << r.expiration;
  }
}

TEST(CachedCredentialsTest, CredentialsWithoutExpiryAreFetchedOnce) {
  class Once : public CredentialsProvider {
   public:
    Result<Credentials> Retrieve() override {
      ++calls;
      return {Credentials{"AKID", "S", "", std::nullopt, "test"}, {}};
    }
    int calls = 0;
  };
  auto source = std::make_unique<Once>();
  Once& once = *source;
  Tp now{};
  CachedCredentials cache(std::move(source), minutes(5), [&] { return now; });
  for (int i = 0; i < 3; ++i, now += hours(1000))
    EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID");
  EXPECT_EQ(once.calls, 1);
}

TEST(CachedCredentialsTest, ConcurrentCallersShareOneFetch) {
  Tp now = Tp{} + hours(1);
  auto source = std::make_unique<CountingSource>(&now, minutes(60));
  CountingSource& src = *source;
  CachedCredentials cache(std::move(source), minutes(5), [&] { return now; });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 100; ++j) EXPECT_EQ(cache.Retrieve().value.accessKeyId, "AKID1");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(src.calls, 1);
}

}  // namespace
}  // namespace zt::aws
