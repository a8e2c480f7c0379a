/*
 * Delivers events from a single loop that waits on events and ticks. An unthrottled event is
 * delivered at once; a throttled one replaces the pending event of its type and waits for a tick.
 * Delivery either calls the client directly or, for a durable type, hands the event to a second
 * task through a one-slot queue. Shutdown has a fixed order: the ticks end, pending events go out,
 * the durable queue closes, its task finishes, and only then is the caller told.
 */
#include "eventreporter/eventreporter.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "log/log.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/task.h"

namespace zt::eventreporter {
namespace {

using apiclient::Event;
using runtime::Chan;
using runtime::Time;
using runtime::Unit;

// The special event types. Never destroyed: reporters may still run while the process exits.
struct TypeSets {
  runtime::PlainMutex mu;
  std::set<std::string> throttled ZT_GUARDED_BY(mu);
  std::set<std::string> durable ZT_GUARDED_BY(mu);
};

TypeSets& typeSets() {
  static TypeSets* s = new TypeSets;
  return *s;
}

bool isThrottled(const std::string& type) {
  runtime::MutexLock lk(typeSets().mu);
  return typeSets().throttled.count(type) > 0;
}

bool isDurable(const std::string& type) {
  runtime::MutexLock lk(typeSets().mu);
  return typeSets().durable.count(type) > 0;
}

bool anyDurable() {
  runtime::MutexLock lk(typeSets().mu);
  return !typeSets().durable.empty();
}

// The pending event of one throttled type.
struct eventReport {
  std::optional<Event> event;
  std::optional<Time> lastSent;  // none before the first delivery, which is always due
};

}  // namespace

void AddThrottledType(const std::string& type) {
  runtime::MutexLock lk(typeSets().mu);
  typeSets().throttled.insert(type);
}

void AddDurableType(const std::string& type) {
  runtime::MutexLock lk(typeSets().mu);
  typeSets().durable.insert(type);
}

bool sendEventToAPI(const EventClient& client, Event& event) {
  if (Error err = client(event).err) {
    log::Warnln("error sending event to API:", err);
    return false;
  }
  log::Printf("created event {}/{} ({})", event.UUID, event.Start, event.Type);
  return true;
}

void scheduleEventDurable(EventClient client, Chan<Event>& durable, runtime::Duration retry,
                          Chan<Unit>& done) {
  runtime::Ticker ticker(retry);
  std::map<std::string, Event> failed;  // the latest failed event of each type
  for (;;) {
    std::optional<Event> event;
    std::optional<Time> tick;
    // Select returns the position of the case that fired, so 0 means the durable queue and
    // anything else a retry tick.
    if (runtime::Select(runtime::Recv(durable, event), runtime::Recv(ticker.C(), tick)) == 0) {
      if (!event) break;
      // A later success of the same type does not remove an older failed event; that one stays
      // until its own retry succeeds.
      if (!sendEventToAPI(client, *event)) failed.insert_or_assign(event->Type, std::move(*event));
      continue;
    }
    // erase returns the following element, which keeps the iterator valid while delivered events
    // are removed.
    for (auto it = failed.begin(); it != failed.end();)
      it = sendEventToAPI(client, it->second) ? failed.erase(it) : std::next(it);
  }
  ticker.Stop();
  done.close();
}

void ReportEvents(EventClient client, Chan<Event>& events, Chan<Time>& ticks,
                  std::chrono::seconds minInterval, Chan<Unit>* done) {
  std::shared_ptr<Chan<Event>> durable;
  std::shared_ptr<Chan<Unit>> durableDone;
  if (anyDurable()) {
    durable = std::make_shared<Chan<Event>>(1);
    durableDone = std::make_shared<Chan<Unit>>(0);
    // The task captures its own references to both queues, so they stay alive until it has
    // returned, even if the reporter leaves first.
    runtime::Go("EventsDurable", [client, durable, durableDone] {
      scheduleEventDurable(client, *durable, kDurableRetryPeriod, *durableDone);
    });
  }

  auto deliver = [&](Event& event) {
    if (!isDurable(event.Type)) {
      (void)sendEventToAPI(client, event);  // the outcome is only logged
      return;
    }
    // The queue exists only if some type was durable when the reporter started.
    if (!durable) Panic("Event registered after ReportEvents");
    // Waits while the slot is taken, so a slow durable sender also holds up this loop.
    durable->send(std::move(event));
  };

  std::map<std::string, eventReport> reports;  // by throttled type
  bool eventsOpen = true;
  for (;;) {
    std::optional<Event> event;
    std::optional<Time> tick;
    // A closed queue is always ready to receive, so keeping it in the Select would make the loop
    // spin.
    if (!eventsOpen) {
      tick = ticks.recv();
    } else if (runtime::Select(runtime::Recv(ticks, tick), runtime::Recv(events, event)) == 1) {
      if (!event) {
        eventsOpen = false;
      } else if (isThrottled(event->Type)) {
        reports[event->Type].event = std::move(*event);
      } else {
        deliver(*event);
      }
      continue;
    }

    const bool last = !tick;
    const Time now = tick ? *tick : std::chrono::system_clock::now();
    for (auto& [type, report] : reports) {
      // The comparison is strict: with a 60 s interval and a last delivery at 0 s, a tick at 60 s
      // drops the event and one at 61 s sends it.
      if (report.event && (last || !report.lastSent || now - *report.lastSent > minInterval)) {
        deliver(*report.event);
        // Set whatever the outcome of the send, so a failed attempt also starts a new interval.
        report.lastSent = now;
      }
      report.event.reset();
    }
    if (last) break;
  }

  if (durable) {
    // Closing the queue is what ends the sender's loop; waiting first would never return.
    durable->close();
    (void)durableDone->recv();
  }
  if (done) done->close();
}

}  // namespace zt::eventreporter
