#define UNW_LOCAL_ONLY
#include "platform/runtime/stack.h"

#include <libunwind.h>

namespace zt::runtime {
namespace {

// Set while this thread is inside libunwind, which must not be entered again from a signal.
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

// Walks the cursor's frames: leaves out `skip`, then stores up to max addresses. With
// `signalFrame` the first stored address is the interrupted instruction, stored plus one.
int walk(unw_cursor_t& cursor, std::uintptr_t* pcs, int max, int skip, bool signalFrame) {
  int out = 0;
  do {
    if (skip > 0) {
      skip--;
      continue;
    }
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    pcs[out] = signalFrame && out == 0 ? ip + 1 : ip;
    out++;
  } while (out < max && unw_step(&cursor) > 0);
  return out;
}

}  // namespace

// unw_backtrace is not used: its per-thread cache is freed by a thread-exit destructor that runs
// after ThreadSanitizer has let go of the thread.
[[gnu::noinline]] int CaptureStack(std::uintptr_t* pcs, int max, int skip) {
  Unwinding guard;
  if (guard.busy()) return 0;
  unw_context_t context;
  unw_cursor_t cursor;
  if (unw_getcontext(&context) < 0 || unw_init_local(&cursor, &context) < 0) return 0;
  // The first frame is CaptureStack's own.
  return walk(cursor, pcs, max, skip + 1, false);
}

int CaptureSignalStack(void* ucontext, std::uintptr_t* pcs, int max) {
  Unwinding guard;
  if (guard.busy()) return 0;
  unw_cursor_t cursor;
  if (unw_init_local2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) < 0)
    return 0;
  return walk(cursor, pcs, max, 0, true);
}

}  // namespace zt::runtime
