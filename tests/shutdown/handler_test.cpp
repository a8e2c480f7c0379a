/*
 * Checks how the process ends on an interrupt: the exit code, the exit line and the event sent to
 * the service. Each case runs in the child of a death test, which starts HandleStandardSignals on
 * a task and then interrupts itself. The parent matches the child's output and owns the server, so
 * it sets the replies beforehand and can read the child's requests afterwards.
 */
#include "shutdown/handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/signals/signals.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "testing/service/server.h"

namespace zt::shutdown {
namespace {

using namespace std::chrono_literals;

class HandlerTest : public ::testing::Test {
 protected:
  // The child of a death test runs the test again from its start (the thread-safe style, which
  // the sanitizers need) and talks to the parent's server, found through the environment.
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* parentUrl = getenv(kServerVar);
    // Set means that this is the child. Its own server_ is never started, and its client gets the
    // replies that the parent has set.
    if (parentUrl) {
      apiclient::BaseURI = parentUrl;
    } else {
      ASSERT_FALSE(server_.Start());
      apiclient::BaseURI = server_.Url() + "/api";
      setenv(kServerVar, apiclient::BaseURI.c_str(), 1);
    }
    client_ = apiclient::NewClient("tok", 5s);
  }
  // Without this, the next test in the same process would take itself for a child and start no
  // server.
  void TearDown() override { unsetenv(kServerVar); }

  static constexpr const char* kServerVar = "HANDLER_TEST_SERVICE_URL";

  // In a child process: runs the standard handling, interrupts the process and waits for the end.
  [[noreturn]] void interrupted(CleanupHandler cleanup) {
    // The 300ms is what the slow service row exceeds with its 3s stall, giving [event:timeout].
    runtime::Go("signals", [this, cleanup] {
      HandleStandardSignals(client_, 7, "zt-docdb-control", "1.9.124", cleanup, 300ms);
    });
    while (!signals::SelfInterrupt()) std::this_thread::yield();
    // pause() returns after a handled signal, so the loop keeps the child alive until the handling
    // itself exits.
    for (;;) pause();
  }

  service::Server server_;
  std::shared_ptr<apiclient::Client> client_;
};

const char* kExitLine =
    "\\[INFO\\] pid\\[[0-9]+\\] zt-docdb-control version 1.9.124 exiting on interrupt ";

TEST_F(HandlerTest, ExitLineWords) {
  // Each row gives the end of the exit line. Without a clean-up function the [extra:...] part is
  // missing but the space before it stays. A refused event (503) is reported as a timeout too, and
  // every row still exits with 0.
  const struct {
    const char* name;
    CleanupHandler cleanup;
    std::chrono::milliseconds serviceStall;
    std::string words;
    int serviceStatus = 200;
  } rows[] = {
      {"clean", [](int, CleanupState&) { return true; }, 0ms,
       "\\[event:sent\\] \\[extra:clean\\]\n"},
      {"dirty", [](int, CleanupState&) { return false; }, 0ms,
       "\\[event:sent\\] \\[extra:dirty\\]\n"},
      {"no clean-up", nullptr, 0ms, "\\[event:sent\\] \n"},
      {"slow service", [](int, CleanupState&) { return true; }, 3s,
       "\\[event:timeout\\] \\[extra:clean\\]\n"},
      {"event refused", [](int, CleanupState&) { return true; }, 0ms,
       "\\[event:timeout\\] \\[extra:clean\\]\n", 503},
      {"blocked clean-up",
       [](int, CleanupState& state) {
         // The state is a function that gives a text, and that text is used when the clean-up runs
         // out of time. The next two rows cover a state never set (<nil>) and one that throws
         // (panic).
         state.Set([] { return std::string("sendToAggrExited"); });
         for (;;) pause();
         // Never reached; it gives the lambda the return type bool that CleanupHandler needs.
         return true;
       },
       0ms, "\\[event:sent\\] \\[extra:timeout:sendToAggrExited\\]\n"},
      {"blocked before setting its state",
       [](int, CleanupState&) {
         for (;;) pause();
         return true;
       },
       0ms, "\\[event:sent\\] \\[extra:timeout:<nil>\\]\n"},
      {"state whose text form fails",
       [](int, CleanupState& state) {
         state.Set([]() -> std::string { throw std::runtime_error("no text"); });
         for (;;) pause();
         return true;
       },
       0ms, "\\[event:sent\\] \\[extra:timeout:panic\\]\n"},
  };
  for (const auto& r : rows) {
    // Set in the parent before the child starts, so the child's event meets this status and stall.
    server_.Respond(
        service::Reply{.status = r.serviceStatus, .body = "{}", .stall = r.serviceStall});
    EXPECT_EXIT(interrupted(r.cleanup), ::testing::ExitedWithCode(0), kExitLine + r.words)
        << r.name;
  }
}

TEST_F(HandlerTest, FailingCleanupIsLoggedAndNamed) {
  // The pattern (.|\n)* spans a stack trace of any length. The exit line must still follow it,
  // with the event sent and exit code 0.
  EXPECT_EXIT(interrupted([](int, CleanupState&) -> bool { throw RuntimeFailure("boom"); }),
              ::testing::ExitedWithCode(0),
              "\\[INFO\\] pid\\[[0-9]+\\] EXIT CLEANUP PANIC: boom\nstack trace:(.|\n)*" +
                  std::string(kExitLine) + "\\[event:sent\\] \\[extra:panic\\]\n");
}

TEST_F(HandlerTest, ShutdownEventNamesTheSignal) {
  // An empty pattern matches any output; this test is about the request that the child leaves on
  // the parent's server.
  EXPECT_EXIT(interrupted([](int, CleanupState&) { return true; }), ::testing::ExitedWithCode(0),
              "");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v2/events");
  auto event = nlohmann::json::parse(reqs[0].body);
  EXPECT_EQ(event["type"], "Agent Shutdown");
  EXPECT_EQ(event["message"], "zt-docdb-control 1.9.124 stopped: signal received (interrupt)");
  EXPECT_EQ(event["host"], 7);
}

}  // namespace
}  // namespace zt::shutdown
