#include "platform/runtime/task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/runtime/chan.h"
#include "platform/runtime/context.h"
#include "platform/runtime/cpu.h"
#include "platform/runtime/mutex.h"
#include "platform/runtime/poll.h"
#include "platform/runtime/timer.h"

namespace zt::runtime {
namespace {

bool isLive(const std::string& name) {
  auto tasks = LiveTasks();
  return std::any_of(tasks.begin(), tasks.end(), [&](auto& t) { return t.name == name; });
}

std::string threadName(int tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

TEST(TaskTest, EveryTaskRunsOnTheSchedulersThreadAndIsRegisteredWhileItRuns) {
  Chan<int> tids(3);
  Chan<Unit> release(0);
  for (const char* name : {"first-task", "second-task", "a-rather-long-task-name"}) {
    Go(name, [&] {
      tids.send(static_cast<int>(gettid()));
      release.recv();
    });
  }
  const int tid = *tids.recv();
  EXPECT_EQ(*tids.recv(), tid);
  EXPECT_EQ(*tids.recv(), tid);
  EXPECT_NE(tid, static_cast<int>(gettid()));
  EXPECT_EQ(threadName(tid), "scheduler");
  for (const char* name : {"first-task", "second-task", "a-rather-long-task-name"}) {
    auto tasks = LiveTasks();
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](auto& t) { return t.name == name; });
    ASSERT_NE(it, tasks.end()) << name;
    EXPECT_EQ(it->tid, tid);
  }
  release.close();
  for (int i = 0; i < 5000 && isLive("a-rather-long-task-name"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(isLive("a-rather-long-task-name"));
}

// A pipe whose ends close with it.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fd, O_CLOEXEC | O_NONBLOCK), 0); }
  ~Pipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
  int fd[2];
};

// Poll from a task, and from a thread that is not one: the wait ends with the descriptor, the time
// limit or the cancellation, and other tasks run meanwhile.
TEST(PollTest, EndsWithTheDescriptorTheTimeLimitOrTheCancellation) {
  enum End { kWritten, kTimeLimit, kCancelled };
  for (const bool inTask : {true, false}) {
    for (const End end : {kWritten, kTimeLimit, kCancelled}) {
      SCOPED_TRACE(std::string(inTask ? "task" : "thread") + " " + std::to_string(end));
      Pipe p;
      Context ctx;
      Chan<int> result(1);
      Chan<Unit> waiting(1);
      auto wait = [&] {
        waiting.send({});
        pollfd fds[2] = {{p.fd[0], POLLIN, 0}, {-1, POLLIN, 0}};
        const auto limit =
            end == kTimeLimit ? std::chrono::milliseconds(20) : std::chrono::milliseconds(-1);
        const int ready = Poll(fds, 2, limit, &ctx);
        result.send(ready == 1 && fds[0].revents == POLLIN ? 1 : ready);
      };
      if (inTask) {
        Go("poller", wait);
      } else {
        GoThread("poller", wait);
      }
      waiting.recv();
      // Another task runs while the poller waits, and ends its wait.
      Go("waker", [&] {
        if (end == kWritten) EXPECT_EQ(::write(p.fd[1], "x", 1), 1);
        if (end == kCancelled) ctx.Cancel(Error("stop"));
      });
      EXPECT_EQ(*result.recv(), end == kWritten ? 1 : 0);
    }
  }
}

// A task may hold a Mutex while it waits; another that wants it waits too, and the rest go on.
TEST(MutexTest, HeldAcrossAWaitWhileOtherTasksRun) {
  Mutex mu;
  Chan<Unit> held(1), release(0), others(1), finished(0);
  Chan<std::string> order(4);
  Go("holder", [&] {
    MutexLock lock(mu);
    held.send({});
    release.recv();
    order.send("holder done");
  });
  held.recv();
  Go("contender", [&] {
    {
      MutexLock lock(mu);
      order.send("contender has it");
    }
    finished.close();
  });
  Go("bystander", [&] { others.send({}); });
  others.recv();  // ran while the lock was held and wanted
  release.send({});
  EXPECT_EQ(*order.recv(), "holder done");
  EXPECT_EQ(*order.recv(), "contender has it");
  finished.recv();  // the lock outlives its last use
}

// Tasks and threads that are not tasks share one Mutex: every section runs alone, contended or not.
TEST(MutexTest, TasksAndThreadsTakeTurns) {
  Mutex mu;
  int inside = 0, most = 0, total = 0;  // guarded by mu
  Chan<Unit> done(6);
  auto work = [&] {
    for (int i = 0; i < 300; i++) {
      MutexLock lock(mu);
      most = std::max(most, ++inside);
      if (i % 50 == 0) Sleep(std::chrono::microseconds(200));  // waits while holding it
      total++;
      inside--;
    }
    done.send({});
  };
  for (int i = 0; i < 4; i++) Go("worker", work);
  for (int i = 0; i < 2; i++) GoThread("worker", work);
  for (int i = 0; i < 6; i++) done.recv();
  MutexLock lock(mu);
  EXPECT_EQ(total, 1800);
  EXPECT_EQ(most, 1);
}

// Offload runs its work on a helper thread while the tasks go on, and returns when it is done.
TEST(OffloadTest, RunsOnAHelperWhileTheTasksGoOn) {
  Chan<int> helperTid(1), taskTid(1);
  Chan<Unit> fromTask(1), done(1);
  Go("offloader", [&] {
    taskTid.send(static_cast<int>(gettid()));
    Offload([&] {
      helperTid.send(static_cast<int>(gettid()));
      fromTask.recv();  // blocks this helper's thread, not the scheduler's
    });
    done.send({});
  });
  Go("meanwhile", [&] { fromTask.send({}); });
  done.recv();
  EXPECT_NE(*helperTid.recv(), *taskTid.recv());
}

TEST(CpuTest, PutsEveryThreadOnOneAllowedCpuAsBatchWork) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);

  Chan<Unit> started(1), release(0);
  Go("early", [&] {  // a thread that exists before the call
    started.send({});
    release.recv();
  });
  started.recv();
  ASSERT_FALSE(UseOneCpu());

  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  ASSERT_EQ(CPU_COUNT(&mine), 1);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &mine)) cpu++;
  EXPECT_TRUE(CPU_ISSET(cpu, &before)) << "a CPU the process was allowed";

  Chan<int> seen(1);
  Go("late", [&] {
    cpu_set_t s;
    sched_getaffinity(0, sizeof s, &s);
    seen.send(CPU_COUNT(&s) == 1 && CPU_ISSET(cpu, &s) && sched_getscheduler(0) == SCHED_BATCH);
  });
  EXPECT_EQ(seen.recv(), 1) << "a thread started later runs on the one CPU as batch work";
  for (auto& t : LiveTasks()) {
    cpu_set_t s;
    ASSERT_EQ(sched_getaffinity(t.tid, sizeof s, &s), 0) << t.name;
    EXPECT_TRUE(CPU_COUNT(&s) == 1 && CPU_ISSET(cpu, &s)) << t.name;
    EXPECT_EQ(sched_getscheduler(t.tid), SCHED_BATCH) << t.name;
  }
  release.send({});
}

}  // namespace
}  // namespace zt::runtime
