#include "platform/runtime/task.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/runtime/chan.h"
#include "platform/runtime/cpu.h"

namespace zt::runtime {
namespace {

bool isLive(const std::string& name) {
  auto tasks = LiveTasks();
  return std::any_of(tasks.begin(), tasks.end(), [&](auto& t) { return t.name == name; });
}

TEST(TaskTest, NamedThreadIsRegisteredWhileItRuns) {
  Chan<int> tid(1);
  Chan<Unit> release(0);
  Go("a-rather-long-task-name", [&] {
    tid.send(static_cast<int>(gettid()));
    release.recv();
  });
  int id = *tid.recv();
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string name;
  std::getline(comm, name);
  EXPECT_EQ(name, "a-rather-long-t") << "the kernel keeps 15 bytes of the name";

  auto tasks = LiveTasks();
  auto it = std::find_if(tasks.begin(), tasks.end(),
                         [](auto& t) { return t.name == "a-rather-long-task-name"; });
  ASSERT_NE(it, tasks.end());
  EXPECT_EQ(it->tid, id);

  release.send({});
  for (int i = 0; i < 5000 && isLive("a-rather-long-task-name"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(isLive("a-rather-long-task-name"));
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
