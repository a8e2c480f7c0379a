#define UNW_LOCAL_ONLY
#include "platform/runtime/stack.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <libunwind.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>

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

// libunwind's local unwinder, loaded privately (RTLD_LOCAL): linked the usual way, the library's
// own _Unwind_* and backtrace would take the place of the C++ runtime's for the whole process,
// exceptions included.
struct Unwinder {
  decltype(&unw_init_local2) initLocal2;
  decltype(&unw_step) step;
  decltype(&unw_get_reg) getReg;
};
std::atomic<const Unwinder*> unwinder{nullptr};

// The names that libunwind.h gives its local-only functions (such as _ULx86_64_step).
#define ZT_NAME_OF(f) ZT_NAME_OF_EXPANDED(f)
#define ZT_NAME_OF_EXPANDED(f) #f

}  // namespace

Error PrepareSignalStacks() {
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (unwinder.load()) return {};
  void* lib = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return Error(std::string("loading the unwinder: ") + dlerror());
  auto* u = new Unwinder{
      reinterpret_cast<decltype(&unw_init_local2)>(dlsym(lib, ZT_NAME_OF(unw_init_local2))),
      reinterpret_cast<decltype(&unw_step)>(dlsym(lib, ZT_NAME_OF(unw_step))),
      reinterpret_cast<decltype(&unw_get_reg)>(dlsym(lib, ZT_NAME_OF(unw_get_reg))),
  };
  if (!u->initLocal2 || !u->step || !u->getReg) {
    delete u;
    return Error("loading the unwinder: libunwind.so.8 lacks its local unwinder");
  }
  unwinder.store(u);  // kept, with the library, for the life of the process
  return {};
}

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
  const Unwinder* u = unwinder.load();
  Unwinding guard;
  if (!u || guard.busy()) return 0;
  unw_cursor_t cursor;
  if (u->initLocal2(&cursor, static_cast<unw_context_t*>(ucontext), UNW_INIT_SIGNAL_FRAME) < 0)
    return 0;
  int out = 0;
  do {
    unw_word_t ip = 0;
    if (u->getReg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) break;
    pcs[out] = out == 0 ? ip + 1 : ip;  // the interrupted instruction, not a return address
    out++;
  } while (out < max && u->step(&cursor) > 0);
  return out;
}

}  // namespace zt::runtime
