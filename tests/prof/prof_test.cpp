/*
 * Drives the profile task against a local service, using intervals of milliseconds. The fixture
 * points the client at that server, runs detail::Profile on a task of its own and lets each test
 * wait for uploads. Tests look at the profiler settings, which belong to the whole process, while
 * the task runs. They then cancel the context, wait for the done channel to close, and check the
 * task's result and that the settings are back. A test must therefore leave the settings as the
 * next one expects them.
 */
#include "prof/prof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/prof/cpu.h"
#include "platform/prof/heap.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "platform/runtime/waits.h"
#include "testing/logcapture/log_capture.h"
#include "testing/poll/eventually.h"
#include "testing/profread/profile_reader.h"
#include "testing/service/server.h"

namespace zt::prof {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;

const std::string kPid = "pid[" + std::to_string(getpid()) + "] ";
constexpr std::string_view kAgent = "zt-docdb-control";
// The shortest interval the tests' tasks take, so that they upload within milliseconds.
constexpr runtime::Duration kMinInterval = 1ms;

// The profile in an upload's body: one JSON string with the base64 of the bytes.
std::string profileOf(const service::Request& r) {
  const std::string b64 = nlohmann::json::parse(r.body).get<std::string>();
  // Four base64 characters decode to three bytes, so a body of 8 characters needs room for 6.
  std::string out(b64.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  EXPECT_GE(n, 0);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so each '=' in the last two characters
  // takes one off: for "TQ==" it returns 3, and 3 - 2 leaves the single real byte. The min keeps
  // the iterator inside the string when it is shorter than two characters.
  out.resize(n - std::count(b64.end() - std::min<std::size_t>(b64.size(), 2), b64.end(), '='));
  return out;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.Start());
    apiclient::BaseURI = server_.Url() + "/api";
    client_ = apiclient::NewClient("tok", 5s);
  }

  // Runs the task on a task of its own until stop() (or until it gives up).
  void start(const std::string& option) {
    // The option is captured by copy because start() returns while the task is still running. The
    // result is stored before done_ is closed, so whoever has seen the close may read it.
    runtime::Go("Profile", [this, option] {
      result_ = detail::Profile(*client_, 7, kAgent, option, stop_, kMinInterval);
      done_.close();
    });
  }
  // Cancelling only asks the task to end; the receive waits until it has. A test that calls
  // start() must also call stop() before it finishes, since the task uses the fixture's members.
  Error stop() {
    stop_.Cancel(Error("test over"));
    std::ignore = done_.recv();
    return result_;
  }
  // Waits until the service has at least n uploads.
  std::vector<service::Request> uploads(std::size_t n) {
    // At least n, not exactly n: the task goes on uploading while the test looks at the requests.
    EXPECT_TRUE(Eventually([&] { return server_.Requests().size() >= n; }));
    return server_.Requests();
  }

  service::Server server_;
  std::shared_ptr<apiclient::Client> client_;
  // A cancelled context and a closed channel serve one run only, so tests that go through several
  // types make their own pair for each.
  runtime::Context stop_;
  runtime::Chan<runtime::Unit> done_;
  Error result_;
};

TEST_F(ProfileTest, InvalidOptionsEndTheTaskWithTheirError) {
  struct Case {
    std::string option, error;
  };
  const std::vector<Case> cases = {
      {"cpu", "prof: option 'cpu' isn't type/duration"},
      {"cpu/30s/x", "prof: option 'cpu/30s/x' isn't type/duration"},
      {"", "prof: option '' isn't type/duration"},
      {"disk/30s", "prof: bad profile type in option 'disk/30s'"},
      {"cpu/soon", "prof: bad duration in option 'cpu/soon': time: invalid duration \"soon\""},
      // The duration is checked before the type.
      {"disk/soon", "prof: bad duration in option 'disk/soon': time: invalid duration \"soon\""},
      {"cpu/0s", "prof: bad duration in option 'cpu/0s': interval must be positive"},
      {"heap/-1m", "prof: bad duration in option 'heap/-1m': interval must be positive"},
      {"cpu/1ns", "prof: bad duration in option 'cpu/1ns': interval must be at least 1s"},
      {"goroutine/999ms",
       "prof: bad duration in option 'goroutine/999ms': interval must be at least 1s"},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    // Profile has a minimum of one second, as the 999ms case shows. The other tests pass
    // kMinInterval to detail::Profile to get below it.
    EXPECT_EQ(Profile(*client_, 7, kAgent, c.option).message(), c.error) << c.option;
  }
  // A bad option is refused before the task logs, uploads or changes a setting. The rate is 0 here
  // only if earlier tests have put it back to 0.
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(platform::prof::MemProfileRate(), 0);
}

// Every type: the log line, then uploads of readable profiles of that type, one an interval.
TEST_F(ProfileTest, UploadsEveryTypeAsAReadableProfile) {
  struct Case {
    std::string type, sampleTypes;
  };
  const std::vector<Case> cases = {
      {"cpu", "samples/count cpu/nanoseconds"},
      {"heap", "alloc_objects/count alloc_space/bytes inuse_objects/count inuse_space/bytes"},
      {"block", "contentions/count delay/nanoseconds"},
      {"mutex", "contentions/count delay/nanoseconds"},
      {"goroutine", "goroutine/count"},
      {"threadcreate", "threadcreate/count"},
  };
  // Each type gets its own server, client, log, context and channel, so that request counts and
  // log lines start from nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    service::Server server;
    ASSERT_FALSE(server.Start());
    apiclient::BaseURI = server.Url() + "/api";
    auto client = apiclient::NewClient("tok", 5s);
    testing::LogCapture log;
    runtime::Context stop;
    runtime::Chan<runtime::Unit> done;
    Error result;
    runtime::Go("Profile", [&] {
      result = detail::Profile(*client, 7, kAgent, c.type + "/20ms", stop, kMinInterval);
      done.close();
    });
    // Two uploads show that the task repeats, and the third log line compared below belongs to the
    // second of them.
    ASSERT_TRUE(Eventually([&] { return server.Requests().size() >= 2; }));
    stop.Cancel(Error("test over"));
    std::ignore = done.recv();
    EXPECT_FALSE(result);

    const std::vector<service::Request> got = server.Requests();
    for (const service::Request& r : got) {
      EXPECT_EQ(r.method + " " + r.path,
                "POST /api/v2/hosts/7/agents/zt-docdb-control/profiles/" + c.type);
    }
    auto [raw, err] = profread::Pprof(profileOf(got[0]), "-raw");
    ASSERT_FALSE(err) << err.message();
    EXPECT_NE(raw.find(c.sampleTypes), std::string::npos) << raw;

    // Only the first three lines are compared, since further uploads may get through before the
    // cancel takes effect.
    const std::vector<std::string> lines = log.LinesAtLeast(3);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[INFO] " + kPid + "will send " + c.type + " profile every 20ms");
    EXPECT_EQ(lines[1], "[INFO] " + kPid + "sent " + c.type + " profile");
    EXPECT_EQ(lines[2], "[INFO] " + kPid + "sent " + c.type + " profile");
  }
}

// The settings hold while the task runs and are back after it.
TEST_F(ProfileTest, SettingsAreRestoredOnTheWayOut) {
  // An unusual value, so that putting back the earlier rate can be told from resetting it to 0 or
  // to a default.
  platform::prof::SetMemProfileRate(777);
  start("heap/10ms");
  // The first upload proves that the task has got past its set-up, so the rate read next is the
  // one it runs with.
  uploads(1);
  EXPECT_EQ(platform::prof::MemProfileRate(), 4096);
  EXPECT_FALSE(stop());
  EXPECT_EQ(platform::prof::MemProfileRate(), 777);
  // The rate outlives the test, and InvalidOptionsEndTheTaskWithTheirError expects it to be 0.
  platform::prof::SetMemProfileRate(0);
}

TEST_F(ProfileTest, BlockAndMutexSamplingOnlyWhileRunning) {
  for (const std::string type : {"block", "mutex"}) {
    SCOPED_TRACE(type);
    runtime::Context stop;
    runtime::Chan<runtime::Unit> done;
    // Both runs share the fixture's server. Without this count, the mutex run would be satisfied
    // by the block run's uploads and could read the settings before its own task had made them.
    const std::size_t before = server_.Requests().size();
    runtime::Go("Profile", [&] {
      std::ignore = detail::Profile(*client_, 7, kAgent, type + "/10ms", stop, kMinInterval);
      done.close();
    });
    ASSERT_TRUE(Eventually([&] { return server_.Requests().size() > before; }));
    // Each type turns on its own sampling and leaves the other at 0.
    EXPECT_EQ(runtime::BlockProfileRate(), type == "block" ? 10 : 0);
    EXPECT_EQ(runtime::MutexProfileFraction(), type == "mutex" ? 10 : 0);
    stop.Cancel(Error("test over"));
    std::ignore = done.recv();
    EXPECT_EQ(runtime::BlockProfileRate(), 0);
    EXPECT_EQ(runtime::MutexProfileFraction(), 0);
  }
}

// The task's own wait for the end of an interval is a sleep, not synchronisation: the block
// profiles it uploads leave it out.
TEST_F(ProfileTest, BlockProfileLeavesOutTheIntervalWait) {
  start("block/10ms");
  // By the second upload the task has been through an interval wait, which would show up in the
  // profile if it were recorded.
  const std::vector<service::Request> got = uploads(2);
  EXPECT_FALSE(stop());
  auto [traces, err] = profread::Pprof(profileOf(got[1]), "-traces");
  ASSERT_FALSE(err) << err.message();
  // One stack per trace, after a line of dashes; a watched wait is recorded by RecordBlock.
  for (std::size_t at = traces.find("-----------+"); at != std::string::npos;) {
    // For the last trace, next is npos; substr then stops at the end of the text and the loop
    // ends.
    const std::size_t next = traces.find("-----------+", at + 1);
    const std::string trace = traces.substr(at, next - at);
    // Only both names in one stack count as the task's own wait. RecordBlock alone may come from
    // waits elsewhere in the process.
    EXPECT_FALSE(trace.find("RecordBlock") != std::string::npos &&
                 trace.find("zt::prof::") != std::string::npos)
        << trace;
    at = next;
  }
}

TEST_F(ProfileTest, CpuProfileStopsOnTheWayOut) {
  start("cpu/10ms");
  uploads(1);
  EXPECT_FALSE(stop());
  std::string other;
  // The process can run one CPU profile at a time, so this start succeeds only if the task has
  // stopped its own.
  EXPECT_FALSE(platform::prof::StartCpuProfile(other));
  platform::prof::StopCpuProfile();
}

TEST_F(ProfileTest, CpuProfileThatCannotStartEndsTheTask) {
  std::string other;
  // Takes the profiler first, so that the task's attempt to start it must fail.
  ASSERT_FALSE(platform::prof::StartCpuProfile(other));
  testing::LogCapture log;
  Error err = Profile(*client_, 7, kAgent, "cpu/1s");
  EXPECT_EQ(err.message(), "prof: error starting CPU profile: cpu profiling already in use");
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"[INFO] " + kPid + "will send cpu profile every 1s"});
  // The profile that was running is not the task's to stop.
  std::string third;
  // A third start is still refused, which shows that the failed task left the running profile
  // alone.
  EXPECT_EQ(platform::prof::StartCpuProfile(third).message(), "cpu profiling already in use");
  platform::prof::StopCpuProfile();
  EXPECT_FALSE(other.empty());
}

TEST_F(ProfileTest, FailedUploadIsLoggedAndTheNextIntervalTriesAgain) {
  // Every upload gets a 500, so reaching a second one shows that the failure did not end the task.
  server_.Respond(service::Reply{.status = 500, .body = "{}"});
  testing::LogCapture log;
  start("goroutine/10ms");
  uploads(2);
  EXPECT_FALSE(stop());
  const std::vector<std::string> lines = log.LinesAtLeast(3);
  ASSERT_GE(lines.size(), 3u);
  const std::string warning =
      "[WARN] " + kPid + "error sending goroutine profile: HTTP Status Code: ";
  EXPECT_EQ(lines[1].substr(0, warning.size()), warning);
  EXPECT_EQ(lines[2].substr(0, warning.size()), warning);
}

}  // namespace
}  // namespace zt::prof
