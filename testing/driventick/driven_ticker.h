// For tests of tasks that subscribe to the shared ticker: a ticker driven tick by tick instead of
// by the clock. Tick n carries the time n seconds after the Unix epoch.
//
// A started subscriber named "~sync" (sorting after every other name) is read after each tick, so
// when tick() returns the whole delivery pass is over: every subscriber due has its tick queued.
// Whether the subscriber's task has taken it yet is not known. Not thread-safe: one test drives.
#pragma once

#include <memory>

#include "core/polytick/polytick.h"

namespace zt::testing {

class DrivenTicker {
 public:
  DrivenTicker();
  // Unsubscribes "~sync" and stops the ticker.
  ~DrivenTicker();
  DrivenTicker(const DrivenTicker&) = delete;
  DrivenTicker& operator=(const DrivenTicker&) = delete;

  // Drives n ticks, one after the other.
  void tick(int n = 1);
  // The number of ticks driven so far.
  int count() const { return count_; }

 private:
  std::shared_ptr<runtime::Chan<runtime::Time>> source_;

 public:
  std::shared_ptr<polytick::Ticker> t;

 private:
  std::shared_ptr<polytick::Subscriber> sync_;
  runtime::Chan<runtime::Time>& syncCh_;
  int count_ = 0;
};

}  // namespace zt::testing
