#include "platform/prof/symbolizer.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace zt::platform::prof {
namespace {

// Debug information comes only from this machine: a separate debug file found by build ID under
// /usr/lib/debug, else the module's own sections. (The standard lookup would also ask the
// debuginfod servers of DEBUGINFOD_URLS, over the network.)
const Dwfl_Callbacks kCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = dwfl_build_id_find_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

Symbolizer::Symbolizer() : dwfl_(dwfl_begin(&kCallbacks)) {
  if (!dwfl_) return;
  dwfl_report_begin(dwfl_);
  const int err = dwfl_linux_proc_report(dwfl_, getpid());
  if (dwfl_report_end(dwfl_, nullptr, nullptr) != 0 || err != 0) {
    dwfl_end(dwfl_);
    dwfl_ = nullptr;
  }
}

Symbolizer::~Symbolizer() {
  if (dwfl_) dwfl_end(dwfl_);
}

Frame Symbolizer::Lookup(std::uintptr_t address) {
  Frame f;
  Dwfl_Module* mod = dwfl_ ? dwfl_addrmodule(dwfl_, address) : nullptr;
  const char* name = mod ? dwfl_module_addrname(mod, address) : nullptr;
  f.function = name ? demangle(name) : fmt::format("{:#x}", address);
  if (Dwfl_Line* line = mod ? dwfl_module_getsrc(mod, address) : nullptr) {
    int lineno = 0;
    if (const char* file = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr)) {
      f.file = file;
      f.line = lineno;
    }
  }
  return f;
}

}  // namespace zt::platform::prof
