// Profile reporting: sends runtime profiles of the agent itself to the service, for diagnosis in
// the field.
//
// Profile runs the profiling task for an option "type/interval" (cpu/30s, heap/1m, ...; types
// cpu, heap, block, mutex, goroutine, threadcreate): every interval it collects one profile of
// that type and uploads it with SendProfile. A failed upload is logged and not retried; the next
// interval makes a new profile. The interval is at least one second (shorter ones would upload
// profiles nearly back to back). The task returns only when it gives up: on an invalid option, or
// when the CPU profile cannot start. The profiler settings it changes (CPU profiling, the heap
// sampling rate, the block and mutex sampling) are restored on every way out.
// Blocks its caller (a task of its own); the client must outlive the call.
#pragma once

#include <cstdint>
#include <string_view>

#include "apiclient/client.h"
#include "platform/error/error.h"
#include "platform/runtime/context.h"
#include "platform/runtime/timer.h"

namespace zt::prof {

Error Profile(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
              std::string_view option);

namespace detail {
// Profile that also ends, with no error, when `stop` is cancelled (at once when waiting for the
// interval's end), and refuses intervals below `minInterval` (Profile's is one second).
Error Profile(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
              std::string_view option, const runtime::Context& stop,
              runtime::Duration minInterval);
}  // namespace detail

}  // namespace zt::prof
