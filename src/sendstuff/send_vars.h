// The variables sender: one task collects the batches of variables (name to value text) that the
// cluster monitor queues, waits until a burst of changes has settled, and then reports everything
// collected in one request.
//
// A changing batch arms a send on the fifth tick of the shared ticker after it (only the first ten
// changing batches since the last attempt postpone it); a failed send keeps the variables and is
// retried every b + 300 ticks, b drawn from 0 to 599, or five ticks after the next changing batch.
#pragma once

#include <cstdint>
#include <string_view>

#include "apiclient/client.h"
#include "apiclient/records.h"
#include "checkin/state.h"
#include "core/polytick/polytick.h"
#include "platform/runtime/chan.h"

namespace zt::sendstuff {

// The task's check-in name and ticker subscription.
inline constexpr std::string_view kTaskName = "SendVarsToAPI";

// Runs the sender, a task launched (checkin::Launch) with its check-in entry and its subscription
// under kTaskName, the subscription with no ticks yet (period 0): reports with ReportVariables for
// `hostId`, and `state` with each send. With `onlyChanged` a variable whose value
// equals the last value seen for its name (in any run of the sender in this process) is not sent
// again. Returns when `vars` is closed and nothing is pending (at once, or after the next
// successful send), or when the subscription's queue is closed (the ticker stopped), which gives
// up pending variables with a warning. Blocks its caller (a task of its own); the arguments
// must outlive the call.
void SendVarsToAPI(runtime::Chan<apiclient::StringMap>& vars, apiclient::Client& client,
                   std::uint64_t hostId, checkin::State& state, polytick::Subscriber& sub,
                   bool onlyChanged);

// Seeds the process-wide generator of b, which is seeded from the clock at first use. Thread-safe.
void SeedSpread(std::uint64_t seed);
// Draws b, 0 to 599, from the process-wide generator. Thread-safe.
std::int64_t drawSpread();

}  // namespace zt::sendstuff
