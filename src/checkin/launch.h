// Launch: the one way the agent starts a task. What the task reports to and listens to is made
// before it starts, so that whoever reads the check-in table or waits for the ticker's subscribers
// once Launch has returned counts the task; both end on every way out of it, a failure passing
// through included: first the subscription, then the entry ("Exited", or "Error" and "Exited").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "checkin/state.h"
#include "core/polytick/polytick.h"

namespace zt::checkin {

struct TaskSetup {
  std::string checkin{};               // the task's check-in entry ("Started" at once); empty: none
  polytick::Ticker* ticker = nullptr;  // a subscription, under the entry's name or else the task's
  bool dry = false;                    // the subscription is registered, its queue closed
  std::int64_t period = 1;             // the subscription's ticks: every period-th; 0: none yet
};

// What a launched task has: its entry and its subscription, each none when not asked for.
struct Task {
  std::shared_ptr<State> state;
  std::shared_ptr<polytick::Subscriber> ticks;
};

// Starts fn as the task `name` (runtime::Go) with what `setup` asks for.
void Launch(const std::string& name, const TaskSetup& setup, std::function<void(Task&)> fn);

}  // namespace zt::checkin
