/*
 * Turns a profile name into a snapshot taken from the runtime, feeds each record to a
 * ProfileBuilder as one sample, and returns what Finish encodes. The heap profile comes whole from
 * WriteHeapProfile instead. Each builder is local to its call, so no samples carry over to the
 * next.
 */
#include "platform/prof/profiles.h"

#include <vector>

#include "platform/prof/heap.h"
#include "platform/prof/profile_builder.h"
#include "platform/prof/task_stacks.h"
#include "platform/runtime/task.h"
#include "platform/runtime/waits.h"

namespace zt::platform::prof {
namespace {

std::string contentions(const std::vector<runtime::StackRecord>& records) {
  ProfileBuilder b({{"contentions", "count"}, {"delay", "nanoseconds"}}, {"contentions", "count"},
                   1);
  // The values must keep the order of the sample types above, count before nanoseconds.
  for (const runtime::StackRecord& r : records) b.Add(r.stack, {r.count, r.nanos});
  return b.Finish();
}

Result<std::string> goroutines() {
  auto [tasks, err] = TaskStacks();
  if (err) return {{}, err};
  ProfileBuilder b({{"goroutine", "count"}}, {"goroutine", "count"}, 1);
  // The builder merges nothing: three tasks with the same stack give three samples of 1, each
  // keeping its own label.
  for (const TaskStack& t : tasks) b.Add(t.stack, {1}, {{"task", t.name}});
  return {b.Finish(), {}};
}

std::string threadCreations() {
  ProfileBuilder b({{"threadcreate", "count"}}, {"threadcreate", "count"}, 1);
  for (const runtime::StackRecord& r : runtime::ThreadCreations()) b.Add(r.stack, {r.count});
  return b.Finish();
}

}  // namespace

Result<std::string> WriteProfile(std::string_view name) {
  if (name == "heap") return {WriteHeapProfile(), {}};
  if (name == "block") return {contentions(runtime::BlockProfile()), {}};
  if (name == "mutex") return {contentions(runtime::MutexProfile()), {}};
  if (name == "goroutine") return goroutines();
  if (name == "threadcreate") return {threadCreations(), {}};
  return {{}, Error("unknown profile " + std::string(name))};
}

}  // namespace zt::platform::prof
