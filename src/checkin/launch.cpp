/*
 * Makes a task's check-in entry and subscription in the calling task, then moves both into the new
 * one, whose scope guard ends them.
 */
#include "checkin/launch.h"

#include "platform/error/cleanup.h"
#include "platform/runtime/task.h"

namespace zt::checkin {

void Launch(const std::string& name, const TaskSetup& setup, std::function<void(Task&)> fn) {
  Task task;
  if (!setup.checkin.empty()) task.state = StartWithTimeout(setup.checkin, {});
  if (setup.ticker) {
    const std::string& as = setup.checkin.empty() ? name : setup.checkin;
    task.ticks = setup.dry ? setup.ticker->DrySubscribe(as) : setup.ticker->Subscribe(as);
    if (setup.period != 1) task.ticks->SetPeriod(setup.period, 0);
  }
  runtime::Go(name, [task = std::move(task), fn = std::move(fn)]() mutable {
    // Set up before fn runs, so it also fires during unwinding, where Exit can still detect the
    // failure.
    Cleanup leave([&task] {
      if (task.ticks) task.ticks->Unsubscribe();
      if (task.state) task.state->Exit();
    });
    fn(task);
  });
}

}  // namespace zt::checkin
