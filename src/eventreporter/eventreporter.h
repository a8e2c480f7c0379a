// The event reporter: one task takes the events that other tasks queue and creates each of them
// on the service.
//
// Every event takes the direct path (one attempt, a log line, no retry) unless its type was made
// special before the reporter starts: a throttled type sends at most one event per minimum
// interval, at a tick, and drops the others; a durable type's failed deliveries are kept (the
// latest per type) and retried by a second task. Both type sets are process-wide and start empty.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "apiclient/records.h"
#include "apiclient/response.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/timer.h"

namespace zt::eventreporter {

// Creates one event on the service (the start-up passes the API client's Events.Create). Copied
// into every task that sends; it must be safe to call from those tasks.
using EventClient = std::function<apiclient::ApiResult(apiclient::Event&)>;

// How often the durable sender retries the failed events it holds.
inline constexpr std::chrono::seconds kDurableRetryPeriod{60};

// Add a type to the throttled or the durable set. Call them before ReportEvents starts: a running
// reporter reads the sets for every event, and one that started without durable types fails
// ("Event registered after ReportEvents") when it meets an event of a durable type. Thread-safe.
void AddThrottledType(const std::string& type);
void AddDurableType(const std::string& type);

// Runs until the tick queue is closed: creates every event taken from `events` (which may be
// closed before; the reporter then waits for ticks only), and at every tick sends the pending
// event of each throttled type whose last delivery is more than `minInterval` before the tick's
// time, dropping the pending ones that are not due; when the ticks end, every pending one is sent.
// On the way out it closes the durable queue, waits for the durable sender, and then closes
// `done` unless it is null. The reporter is the only reader of `events`; the queues must outlive
// the call.
void ReportEvents(EventClient client, runtime::Chan<apiclient::Event>& events,
                  runtime::Chan<runtime::Time>& ticks, std::chrono::seconds minInterval,
                  runtime::Chan<runtime::Unit>* done);

// Creates the event: logs "created event <uuid>/<start> (<type>)" and returns true, or warns
// "error sending event to API: <error>" and returns false.
bool sendEventToAPI(const EventClient& client, apiclient::Event& event);

// The durable sender: creates every event taken from `durable`; keeps the latest failed one of
// each type and retries them every `retry` until each succeeds. When `durable` is closed it drops
// what it still holds, closes `done` and returns.
void scheduleEventDurable(EventClient client, runtime::Chan<apiclient::Event>& durable,
                          runtime::Duration retry, runtime::Chan<runtime::Unit>& done);

}  // namespace zt::eventreporter
