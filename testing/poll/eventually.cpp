/*
 * Checks the condition before each 2 ms sleep and once more after the bound, so even a zero bound
 * looks once.
 */
#include "testing/poll/eventually.h"

#include <thread>

namespace zt::testing {

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds bound) {
  for (auto end = std::chrono::steady_clock::now() + bound; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
    if (cond()) return true;
  }
  return cond();
}

}  // namespace zt::testing
