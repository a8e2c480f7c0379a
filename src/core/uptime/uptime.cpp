#include "core/uptime/uptime.h"

namespace zt::uptime {

std::uint32_t Counter::Get() const {
  const auto periods = (std::chrono::steady_clock::now() - start_) / period_;
  return periods > 0 ? static_cast<std::uint32_t>(periods - 1) : 0;
}

namespace {
// Made during static initialisation, before main; never destroyed.
const Counter* const process = new Counter(std::chrono::seconds(1));
}  // namespace

std::uint32_t Seconds() { return process->Get(); }

}  // namespace zt::uptime
