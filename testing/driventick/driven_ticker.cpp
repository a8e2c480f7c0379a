/*
 * Drives a ticker from a channel the test feeds: every tick sent is read back through "~sync"
 * before the next one goes out.
 */
#include "testing/driventick/driven_ticker.h"

#include <gtest/gtest.h>

namespace zt::testing {

DrivenTicker::DrivenTicker()
    : source_(std::make_shared<runtime::Chan<runtime::Time>>(0)),
      t(polytick::detail::NewDriven(source_)),
      sync_(t->Subscribe("~sync")),
      syncCh_(sync_->C()) {}

DrivenTicker::~DrivenTicker() {
  sync_->Unsubscribe();
  t->Stop();
}

void DrivenTicker::tick(int n) {
  for (int i = 0; i < n; i++) {
    const runtime::Time at{std::chrono::seconds(++count_)};
    source_->send(at);
    // A mismatch returns from tick at once, leaving the remaining ticks undriven.
    ASSERT_EQ(syncCh_.recv(), at);
  }
}

}  // namespace zt::testing
