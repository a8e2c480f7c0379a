#include "core/uptime/uptime.h"

#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"

namespace zt::uptime {

Counter::Counter(std::chrono::nanoseconds period) {
  runtime::Go("uptime", [this, period] {
    runtime::Ticker tick(period);
    std::optional<runtime::Time> t;
    std::optional<runtime::Unit> s;
    bool first = true;
    while (runtime::Select(runtime::Recv(tick.C(), t), runtime::Recv(stop_, s)) == 0) {
      if (!first) value_.fetch_add(1);
      first = false;
    }
    done_.send({});
  });
}

Counter::~Counter() {
  stop_.close();
  done_.recv();
}

namespace {
// Started during static initialisation, before main; never destroyed.
Counter* const process = new Counter(std::chrono::seconds(1));
}  // namespace

std::uint32_t Seconds() { return process->Get(); }

}  // namespace zt::uptime
