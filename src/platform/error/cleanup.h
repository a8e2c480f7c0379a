// Cleanup: runs a function when it goes out of scope, on every way out, a failure passing through
// included.
//   Cleanup leave([&] { state.Exit(); });
#pragma once

#include <utility>

namespace zt {

template <class F>
class [[nodiscard]] Cleanup {
 public:
  explicit Cleanup(F fn) : fn_(std::move(fn)) {}
  ~Cleanup() { fn_(); }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;

 private:
  F fn_;
};

}  // namespace zt
