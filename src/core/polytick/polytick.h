// One process-wide periodic ticker shared by many tasks.
//
// Each task subscribes under a name and reads tick times from a queue of its own (capacity 1). A
// tick the subscriber has not read when the next one is due is replaced and counted as dropped,
// per subscriber and in total, so a slow subscriber never holds the ticker up. A subscriber may ask
// for every N-th tick only (SetPeriod). Stop closes every subscriber's queue; FinishCh closes once
// the ticker is stopped and the last subscriber has unsubscribed.
//
// Usage: subscribe under the task's name, call C() once and keep the queue, read ticks until the
// queue is closed, and call Unsubscribe() on every way out of the task.
//
// One lock per ticker guards the ticker and all its subscribers; every operation but Name() takes
// it. A ticker must outlive its subscribers. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/runtime/chan.h"
#include "platform/runtime/timer.h"

namespace zt::polytick {

using runtime::Time;
using Unit = runtime::Unit;

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Starts deliveries and returns the receive end of the tick queue; call once and keep it.
  virtual runtime::Chan<Time>& C() = 0;
  virtual std::string Name() const = 0;
  // Closes the queue at once; the name stays registered until Unsubscribe.
  virtual void Nuke() = 0;
  // Arms the lost-tick rule: once 32 outcomes are recorded and fewer than `percent` of them were
  // read in time, the queue is closed (a run of lost ticks counts as one lost outcome).
  virtual void NukeOnDroppedRate(std::int64_t percent) = 0;
  virtual bool NukedByDroppedRate() = 0;
  // Delivers every `period`-th tick, taking `elapsed` ticks of the first period as already past;
  // a period of 0 or less pauses deliveries.
  virtual void SetPeriod(std::int64_t period, std::int64_t elapsed) = 0;
  virtual void Unsubscribe() = 0;
};

class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual std::int64_t Dropped() = 0;
  // Each registered subscriber's dropped ticks, plus "ticker" for the total.
  virtual std::map<std::string, std::int64_t> DroppedDetails() = 0;
  // As Subscribe, but the queue is closed from the start: the name is registered (and holds
  // FinishCh back until it unsubscribes) but never receives a tick.
  virtual std::shared_ptr<Subscriber> DrySubscribe(const std::string& name) = 0;
  virtual runtime::Chan<Unit>& FinishCh() = 0;
  virtual bool IsSubscribed(const std::string& name) = 0;
  // Has an effect only the first time.
  virtual void Stop() = 0;
  virtual runtime::Chan<Unit>& StopCh() = 0;
  virtual bool Stopped() = 0;
  // Registers a subscriber; a former subscriber of that name has its queue closed and passes its
  // dropped count on.
  virtual std::shared_ptr<Subscriber> Subscribe(const std::string& name) = 0;
  // "polytick.ticker{subscribers:{a(chClosed:true),b(chClosed:false)}, stopChClosed:false, ...}"
  virtual std::string String() = 0;
};

// Starts a ticker with the given interval (above 0). With an offset of 0 or more the first tick
// comes right after the wall clock reaches offset modulo interval, and then every interval; with a
// negative offset there is no alignment and the first tick comes one interval after the start.
std::shared_ptr<Ticker> New(runtime::Duration interval, runtime::Duration offset);

// How long to wait at `now` (since the Unix epoch) until the wall clock reaches offset modulo
// interval; a full interval when exactly on an interval boundary and offset equals interval.
runtime::Duration AlignmentDelay(runtime::Duration now, runtime::Duration interval,
                                 runtime::Duration offset);

namespace detail {

// A ticker that delivers the times sent on `source` instead of a platform timer: no alignment, no
// immediate first tick. For tests that need exact control over ticks.
std::shared_ptr<Ticker> NewDriven(std::shared_ptr<runtime::Chan<Time>> source);

}  // namespace detail

}  // namespace zt::polytick
