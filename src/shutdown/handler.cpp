#include "shutdown/handler.h"

#include <exception>

#include "checkin/checkin.h"
#include "common/exit.h"
#include "core/signals/signals.h"
#include "log/log.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"

namespace zt::shutdown {
namespace {

using runtime::Unit;

// What one signal's handling shares with its two tasks. Kept alive by the tasks, which may be
// abandoned still running when the process exits.
struct Handling {
  runtime::Chan<Unit> eventSent{0};
  runtime::Chan<Unit> extraExited{0};
  CleanupState cleanupState;
  bool eventAccepted = false;  // written before eventSent closes
  bool clean = false;          // written before extraExited closes
  bool panicked = false;       // written before extraExited closes
};

[[noreturn]] void handle(int sig, const std::shared_ptr<apiclient::Client>& client,
                         std::uint64_t hostId, const std::string& program,
                         const std::string& version, const CleanupHandler& extraHandler,
                         std::chrono::nanoseconds timeout) {
  runtime::Timer timer(timeout);
  auto h = std::make_shared<Handling>();
  runtime::Go("shutdown-event", [h, client, hostId,
                                 message = fmt::format("{} {} stopped: signal received ({})",
                                                       program, version, signals::Name(sig))] {
    h->eventAccepted = !checkin::SendShutdownEvent(*client, hostId, message);
    h->eventSent.close();
  });
  if (extraHandler) {
    // On a thread of its own: a clean-up that hangs must not hold up the stop's time bound.
    runtime::GoThread("exit-cleanup", [h, sig, extraHandler] {
      try {
        h->clean = extraHandler(sig, h->cleanupState);
      } catch (...) {
        h->panicked = true;
        log::Printf("EXIT CLEANUP PANIC: {}\n{}", common::FailureText(std::current_exception()),
                    common::StackTrace());
      }
      h->extraExited.close();
    });
  }

  std::string eventWord = "[event:timeout]";
  std::string cleanupWord;
  bool eventPending = true;
  bool extraPending = static_cast<bool>(extraHandler);
  // A finished wait is parked on a queue that never fills, so it is not taken again.
  runtime::Chan<Unit> never(0);
  std::optional<Unit> unit;
  std::optional<runtime::Time> fired;
  while (eventPending || extraPending) {
    switch (runtime::Select(runtime::Recv(eventPending ? h->eventSent : never, unit),
                            runtime::Recv(extraPending ? h->extraExited : never, unit),
                            runtime::Recv(timer.C(), fired))) {
      case 0:
        if (h->eventAccepted) eventWord = "[event:sent]";
        eventPending = false;
        break;
      case 1:
        cleanupWord = h->panicked ? "[extra:panic]" : h->clean ? "[extra:clean]" : "[extra:dirty]";
        extraPending = false;
        break;
      default:
        if (extraPending) cleanupWord = "[extra:timeout:" + h->cleanupState.Text() + "]";
        eventPending = extraPending = false;
    }
  }
  log::Println(program, "version", version, "exiting on", signals::Name(sig), eventWord,
               cleanupWord);
  log::ExitProcess(0);
}

}  // namespace

void CleanupState::Set(std::function<std::string()> textForm) {
  runtime::MutexLock lk(mu_);
  textForm_ = std::move(textForm);
}

std::string CleanupState::Text() const {
  std::function<std::string()> f;
  {
    runtime::MutexLock lk(mu_);
    f = textForm_;
  }
  if (!f) return "<nil>";
  try {
    return f();
  } catch (...) {
    return "panic";
  }
}

void HandleStandardSignals(std::shared_ptr<apiclient::Client> client, std::uint64_t hostId,
                           const std::string& program, const std::string& version,
                           CleanupHandler extraHandler, std::chrono::nanoseconds timeout) {
  signals::HandleStandardSignals(
      [&](int sig) { handle(sig, client, hostId, program, version, extraHandler, timeout); });
}

}  // namespace zt::shutdown
