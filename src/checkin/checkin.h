// Check-ins: the agent's identity and every task's state sent to the service once a minute, at a
// second of the minute fixed per agent key and host; and the agent's start-up and shut-down events.
//
// Setup is called once by the start-up, before any Send. Thread-safe afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "apiclient/client.h"
#include "core/ts/ts.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/timer.h"

namespace zt::checkin {

// Fills the check-in template: our process id, the version, the start time, and as source
// revision ("sha") the last blank-separated word of the build description (empty when it has no
// blank after its first character). Stores the client and the agent name.
void Setup(std::string_view agent, std::string_view version, std::string_view buildDescription,
           std::shared_ptr<apiclient::Client> client);

// Sends one check-in for the host and logs "checkin OK", "checkin failed: <error>" (WARN) or
// "checkin failed with http status <code> <status>". Nothing is retried.
void Send(std::uint64_t hostId);

// The check-in schedule: the first tick always checks in; after each check-in the next one is
// due at a second of the next minute picked from the key text and the host id. Runs until the
// tick queue is closed.
void SendLoop(std::string_view key, std::uint64_t hostId, runtime::Chan<runtime::Time>& ticks);
namespace detail {
// SendLoop with the clock and the check-in to make as parameters (a seam for tests).
void SendLoop(std::string_view key, std::uint64_t hostId, runtime::Chan<runtime::Time>& ticks,
              const std::function<ts::Ts()>& now, const std::function<void()>& send);
}  // namespace detail

// "Agent Startup" event: "<agent> starting version <version>". Not sent once SendShutdownEvent has
// been called: a run's last event is always its shut-down event.
void SendStartupEvent(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
                      std::string_view version);
// "Agent Shutdown" event with the given message; a start-up event still on its way is cancelled
// first (its connection dropped) and sent no more. The error when the service did not accept it.
Error SendShutdownEvent(apiclient::Client& client, std::uint64_t hostId, std::string_view message);

}  // namespace zt::checkin
