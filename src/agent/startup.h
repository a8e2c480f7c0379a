// The agent's start-up task: settles the configuration, prepares the process, takes the process
// lock, installs the signal handling with the clean-up that shuts the task set down in order,
// reports the configuration, checks in, starts the long-running tasks and waits forever.
#pragma once

#include <cstdint>
#include <memory>

#include "apiclient/client.h"

namespace zt::agent {

// Runs the start-up; never returns. The process ends through the signal handling or a fatal exit.
[[noreturn]] void Run();

// After configInit: one processor, the API client, the network set-up, the configuration fetched
// from the service, the log output and level. Ends the process on failure (statuses 4, 7, 1).
std::shared_ptr<apiclient::Client> prepareProcess();

// True when the supervisor started us (the environment variable "__ZT_SUPERVISOR" is set and not
// empty). The first call logs "IsSupervisorChild <bool>" at debug level.
bool IsSupervisorChild();

// Sends the options in effect to the service, sensitive values as "secret". A failure is a
// warning "can't report config to API: <error>".
void reportConfig(apiclient::Client& client, std::uint64_t hostId);

}  // namespace zt::agent
