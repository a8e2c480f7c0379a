#define UNW_LOCAL_ONLY
#include "platform/runtime/stack.h"

#include <execinfo.h>
#include <libunwind.h>

#include <algorithm>
#include <iterator>

namespace zt::runtime {
namespace {

// Set while this thread is inside libunwind, which must not be entered again by a signal that
// interrupts it.
thread_local volatile bool unwinding = false;

class Unwinding {
 public:
  Unwinding() : busy_(unwinding) { unwinding = true; }
  ~Unwinding() {
    if (!busy_) unwinding = false;
  }
  bool busy() const { return busy_; }

 private:
  bool busy_;
};

}  // namespace

[[gnu::noinline]] int CaptureStack(std::uintptr_t* pcs, int max, int skip) {
  void* frames[kMaxStackDepth + 16];
  const int want = std::min<int>(skip + 1 + max, std::size(frames));
  const int n = backtrace(frames, want);
  int out = 0;
  // The first frame is CaptureStack's own.
  for (int i = skip + 1; i < n; i++) pcs[out++] = reinterpret_cast<std::uintptr_t>(frames[i]);
  return out;
}

int CaptureSignalStack(void* ucontext, std::uintptr_t* pcs, int max) {
  Unwinding guard;
  if (guard.busy()) return 0;
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) < 0)
    return 0;
  int out = 0;
  do {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    pcs[out] = out == 0 ? ip + 1 : ip;  // the interrupted instruction, not a return address
    out++;
  } while (out < max && unw_step(&cursor) > 0);
  return out;
}

}  // namespace zt::runtime
