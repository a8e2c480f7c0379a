// The profiler's kinds, each read back with the standard reader.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/prof/cpu.h"
#include "platform/prof/heap.h"
#include "platform/prof/profiles.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/context.h"
#include "platform/runtime/task.h"
#include "platform/runtime/waits.h"
#include "testing/poll/eventually.h"
#include "testing/profread/profile_reader.h"

namespace zt::platform::prof {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

// The functions that a profile must name end in this, so that their last call is no tail call
// that replaces their frame.
#define KEEP_FRAME() asm volatile("")

// What `go tool pprof <mode>` prints for the profile.
std::string read(const std::string& profile, const std::string& mode = "-raw") {
  auto [text, err] = profread::Pprof(profile, mode);
  EXPECT_FALSE(err) << err.message();
  return text;
}

// The samples that the reader shows (once it merged those of the same stack): the lines that
// -raw lists between the sample types and the locations, values first.
std::vector<std::string> rawSamples(const std::string& profile) {
  std::istringstream raw(read(profile));
  std::string line;
  while (std::getline(raw, line) && line != "Samples:") {
  }
  std::getline(raw, line);  // the sample types
  std::vector<std::string> out;
  while (std::getline(raw, line) && line != "Locations") out.push_back(line);
  return out;
}

// Burns processor time for `cpu` of this thread's processor time.
[[gnu::noinline]] std::uint64_t busyLoop(std::chrono::milliseconds cpu) {
  timespec start{}, now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  volatile std::uint64_t x = 1;
  for (;;) {
    for (int i = 0; i < 100000; i++) x = x * 6364136223846793005ull + 1442695040888963407ull;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    const auto used = std::chrono::seconds(now.tv_sec - start.tv_sec) +
                      std::chrono::nanoseconds(now.tv_nsec - start.tv_nsec);
    if (used >= cpu) return x;
  }
}

TEST(CpuProfileTest, BusyFunctionDominates) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer delays signals to its own safe points";
  std::string out;
  ASSERT_FALSE(StartCpuProfile(out));
  busyLoop(400ms);
  StopCpuProfile();
  const std::string raw = read(out);
  EXPECT_NE(raw.find("samples/count cpu/nanoseconds"), std::string::npos) << raw;
  // -top lists functions by their own samples; the first row is the busy loop.
  const std::string top = read(out, "-top");
  const std::size_t header = top.find("flat%");
  ASSERT_NE(header, std::string::npos) << top;
  const std::size_t firstRow = top.find('\n', header) + 1;
  EXPECT_NE(top.substr(firstRow, top.find('\n', firstRow) - firstRow).find("busyLoop"),
            std::string::npos)
      << top;
}

TEST(CpuProfileTest, SamplesBeyondTheTableCountAsLost) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer delays signals to its own safe points";
  std::string out;
  timespec before{}, after{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  ASSERT_FALSE(detail::StartCpuProfile(out, 1));  // room for one stack only
  busyLoop(300ms);                                // samples at many addresses
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  StopCpuProfile();
  EXPECT_NE(read(out, "-top").find("(lost samples)"), std::string::npos) << read(out);
  long long samples = 0;
  for (const std::string& line : rawSamples(out)) samples += std::atoll(line.c_str());
  // About one sample per 10 ms of the CPU time the process had (fewer on a busy machine), none
  // of them left out.
  const long long cpuMs =
      (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
  EXPECT_GE(samples * 10, cpuMs / 2) << cpuMs << " ms of CPU\n" << read(out);
}

TEST(CpuProfileTest, TimeIsTheStartAndDurationTheLength) {
  const auto beforeStart = std::chrono::system_clock::now();
  std::string out;
  ASSERT_FALSE(StartCpuProfile(out));
  const auto afterStart = std::chrono::system_clock::now();
  std::this_thread::sleep_for(50ms);
  StopCpuProfile();
  const auto afterStop = std::chrono::system_clock::now();
  auto [p, err] = profread::Decode(out);
  ASSERT_FALSE(err) << err.message();
  const auto nanos = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  };
  EXPECT_GE(p.timeNanos, nanos(beforeStart));
  EXPECT_LE(p.timeNanos, nanos(afterStart));
  EXPECT_GE(p.durationNanos, std::chrono::nanoseconds(50ms).count());
  EXPECT_LE(p.timeNanos + p.durationNanos, nanos(afterStop));
}

TEST(CpuProfileTest, SecondStartFailsWhileOneRuns) {
  std::string first, second;
  ASSERT_FALSE(StartCpuProfile(first));
  Error err = StartCpuProfile(second);
  EXPECT_EQ(err.message(), "cpu profiling already in use");
  StopCpuProfile();
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(second.empty());
  // Stopping again does nothing; a new profile can start.
  StopCpuProfile();
  ASSERT_FALSE(StartCpuProfile(second));
  StopCpuProfile();
}

TEST(CpuProfileTest, TasksStartedDuringTheProfileAreSampled) {
  if (kThreadSanitizer) GTEST_SKIP() << "ThreadSanitizer delays signals to its own safe points";
  std::string out;
  ASSERT_FALSE(StartCpuProfile(out));
  runtime::Chan<runtime::Unit> done;
  runtime::Go("busy", [&done] {
    busyLoop(200ms);
    done.close();
  });
  done.recv();
  StopCpuProfile();
  EXPECT_NE(read(out).find("busyLoop"), std::string::npos);
}

// Keeps every other block of many small ones that it allocates.
[[gnu::noinline]] std::vector<std::unique_ptr<char[]>> allocateMany() {
  std::vector<std::unique_ptr<char[]>> kept;
  for (int i = 0; i < 2000; i++) {
    auto block = std::make_unique<char[]>(256);
    if (i % 2 == 0) kept.push_back(std::move(block));
  }
  return kept;
}

[[gnu::noinline]] std::vector<void*> allocateThroughOpenSsl() {
  std::vector<void*> blocks;
  for (int i = 0; i < 200; i++) blocks.push_back(OPENSSL_malloc(512));
  return blocks;
}

class HeapProfileTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMemProfileRate(4096); }
  void TearDown() override { SetMemProfileRate(0); }
};

TEST_F(HeapProfileTest, OwnAllocationsNameTheirFunction) {
  if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's operator new stays in place";
  auto kept = allocateMany();
  const std::string raw = read(WriteHeapProfile());
  EXPECT_NE(raw.find("alloc_objects/count alloc_space/bytes inuse_objects/count inuse_space/bytes"),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find("allocateMany"), std::string::npos) << raw;
}

TEST_F(HeapProfileTest, OpenSslAllocationsAreSampled) {
  std::vector<void*> blocks = allocateThroughOpenSsl();
  const std::string raw = read(WriteHeapProfile());
  for (void* b : blocks) OPENSSL_free(b);
  EXPECT_NE(raw.find("allocateThroughOpenSsl"), std::string::npos) << raw;
}

// Allocates blocks of many sizes from one place.
[[gnu::noinline]] std::array<void*, 100> allocateManySizes() {
  std::array<void*, 100> blocks;
  for (std::size_t i = 0; i < blocks.size(); i++) blocks[i] = OPENSSL_malloc(1000 + 8 * i);
  return blocks;
}

TEST_F(HeapProfileTest, OneRecordPerStackWhateverTheSizes) {
  SetMemProfileRate(1);  // every allocation sampled, each standing for itself
  // Spends what remains of the distance to the next sample drawn at the earlier rate.
  OPENSSL_free(OPENSSL_malloc(1 << 24));
  const std::array<void*, 100> blocks = allocateManySizes();
  SetMemProfileRate(0);
  for (std::size_t i = 0; i < blocks.size(); i += 2) OPENSSL_free(blocks[i]);
  const std::string profile = WriteHeapProfile();
  for (std::size_t i = 1; i < blocks.size(); i += 2) OPENSSL_free(blocks[i]);
  // No two records of the same stack.
  auto [encoded, err] = profread::Decode(profile);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(static_cast<std::size_t>(encoded.samples), rawSamples(profile).size());
  // Blocks and bytes allocated (1000 + 8i bytes each), then those still in use (the odd i): the
  // frees found their record.
  const std::string raw = read(profile);
  EXPECT_TRUE(std::regex_search(raw, std::regex(R"(\s100\s+139600\s+50\s+70000:)"))) << raw;
}

TEST(HeapProfileRateTest, OffByDefault) { EXPECT_EQ(MemProfileRate(), 0); }

// Waits on a channel until another task sends.
[[gnu::noinline]] void waitForValue(runtime::Chan<int>& ch) {
  std::ignore = ch.recv();
  KEEP_FRAME();
}

// Calls Err on a context while another task holds its lock (in Cancel's watcher).
[[gnu::noinline]] void contendForContext(runtime::Context& ctx) {
  std::ignore = ctx.Err();
  KEEP_FRAME();
}

struct WaitCase {
  std::string kind;
  std::function<void()> profileOn, profileOff;
  std::function<void()> wait;  // makes the task wait
  std::string function;        // expected in the profile
};

TEST(WaitProfileTest, WaitsNameTheWaitingFunction) {
  const std::vector<WaitCase> cases = {
      {"block", [] { runtime::SetBlockProfileRate(10); }, [] { runtime::SetBlockProfileRate(0); },
       [] {
         runtime::Chan<int> ch;
         runtime::Go("sender", [&ch] {
           std::this_thread::sleep_for(5ms);
           ch.send(1);
         });
         waitForValue(ch);
       },
       "waitForValue"},
      {"mutex", [] { runtime::SetMutexProfileFraction(1); },
       [] { runtime::SetMutexProfileFraction(0); },
       [] {
         runtime::Context ctx;
         std::atomic<bool> holding{false}, release{false};
         std::ignore = ctx.Watch([&] {
           holding = true;
           while (!release) std::this_thread::sleep_for(100us);
         });
         runtime::Chan<runtime::Unit> done;
         runtime::Go("canceller", [&] {
           ctx.Cancel(Error("stop"));
           done.close();
         });
         while (!holding) std::this_thread::sleep_for(100us);
         // A thread of its own: the canceller holds the scheduler's thread while it waits.
         runtime::GoThread("releaser", [&] {
           std::this_thread::sleep_for(5ms);
           release = true;
         });
         contendForContext(ctx);
         done.recv();
       },
       "contendForContext"},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.kind);
    c.profileOn();
    c.wait();
    c.profileOff();
    auto [profile, err] = WriteProfile(c.kind);
    ASSERT_FALSE(err);
    const std::string raw = read(profile);
    EXPECT_NE(raw.find("contentions/count delay/nanoseconds"), std::string::npos) << raw;
    EXPECT_NE(raw.find(c.function), std::string::npos) << raw;
  }
}

TEST(WaitProfileTest, NothingIsRecordedWhileOff) {
  const std::size_t before = runtime::BlockProfile().size();
  runtime::Chan<int> ch;
  runtime::Go("sender", [&ch] {
    std::this_thread::sleep_for(2ms);
    ch.send(1);
  });
  waitForValue(ch);
  EXPECT_EQ(runtime::BlockProfile().size(), before);
}

// Parks until the channel closes.
[[gnu::noinline]] void parkOnChannel(runtime::Chan<runtime::Unit>& ch) {
  std::ignore = ch.recv();
  KEEP_FRAME();
}

TEST(GoroutineProfileTest, EveryTaskWithItsNameAndStack) {
  runtime::Chan<runtime::Unit> release;
  runtime::Chan<runtime::Unit> parked(1);
  runtime::Go("parked-task", [&] {
    parked.send({});
    parkOnChannel(release);
  });
  parked.recv();
  // The task is parked once no other task is runnable: give it the moment it needs.
  ASSERT_TRUE(testing::Eventually([] {
    auto [p, e] = WriteProfile("goroutine");
    return read(p).find("parkOnChannel") != std::string::npos;
  })) << read(WriteProfile("goroutine").value);
  auto [profile, err] = WriteProfile("goroutine");
  ASSERT_FALSE(err);
  const std::string raw = read(profile);
  EXPECT_NE(raw.find("goroutine/count"), std::string::npos) << raw;
  EXPECT_NE(raw.find("task:[parked-task]"), std::string::npos) << raw;
  EXPECT_NE(raw.find("task:[main]"), std::string::npos) << raw;
  release.close();
}

[[gnu::noinline]] void startWorker(runtime::Chan<runtime::Unit>& done) {
  runtime::GoThread("worker", [&done] { done.close(); });  // tasks are not threads
  KEEP_FRAME();
}

TEST(ThreadCreateProfileTest, NamesTheStartingFunction) {
  runtime::Chan<runtime::Unit> done;
  startWorker(done);
  done.recv();
  auto [profile, err] = WriteProfile("threadcreate");
  ASSERT_FALSE(err);
  const std::string raw = read(profile);
  EXPECT_NE(raw.find("threadcreate/count"), std::string::npos) << raw;
  EXPECT_NE(raw.find("startWorker"), std::string::npos) << raw;
}

TEST(WriteProfileTest, UnknownNameIsAnError) {
  auto [profile, err] = WriteProfile("disk");
  EXPECT_EQ(err.message(), "unknown profile disk");
  EXPECT_TRUE(profile.empty());
}

}  // namespace
}  // namespace zt::platform::prof
