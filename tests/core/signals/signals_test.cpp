#include "core/signals/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/error/error.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"

namespace zt::signals {
namespace {

// The queue exists once per process, so one test walks through its whole life.
TEST(SignalsTest, QueueLifecycle) {
  EXPECT_FALSE(SelfInterrupt()) << "no queue before the loop starts";
  EXPECT_FALSE(Listening().try_recv().closed) << "not listening yet";

  runtime::Chan<int> handled(0);
  runtime::Chan<runtime::Unit> release(0);
  runtime::Go("signal-loop", [&] {
    HandleStandardSignals([&](int sig) {
      handled.send(sig);
      release.recv();
    });
  });
  Listening().recv();
  EXPECT_TRUE(SelfInterrupt());
  EXPECT_EQ(handled.recv(), SIGINT);
  // The handler is busy: the next signal waits in the slot, a further one finds it taken.
  EXPECT_TRUE(SelfInterrupt());
  EXPECT_FALSE(SelfInterrupt());
  release.send({});
  EXPECT_EQ(handled.recv(), SIGINT);
  release.send({});

  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    ASSERT_EQ(kill(getpid(), sig), 0);
    EXPECT_EQ(handled.recv(), sig) << Name(sig);
    release.send({});
  }

  try {
    HandleStandardSignals([](int) {});
    FAIL() << "a second loop must fail";
  } catch (const RuntimeFailure& f) {
    EXPECT_STREQ(f.what(), "HandleStandardSignals called twice");
  }
}

TEST(SignalsTest, Names) {
  EXPECT_EQ(Name(SIGHUP), "hangup");
  EXPECT_EQ(Name(SIGINT), "interrupt");
  EXPECT_EQ(Name(SIGTERM), "terminated");
}

}  // namespace
}  // namespace zt::signals
