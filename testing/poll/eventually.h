// For tests that wait for something another task does: polls a condition until it holds.
#pragma once

#include <chrono>
#include <functional>

namespace zt::testing {

// Polls `cond` every few milliseconds until it holds (true) or `bound` has passed (false, after
// one last look). The bound only ends a test that has failed: a sanitizer build on a loaded
// machine may be twenty times slower. Thread-safe as far as `cond` is.
bool Eventually(const std::function<bool()>& cond,
                std::chrono::milliseconds bound = std::chrono::minutes(1));

}  // namespace zt::testing
