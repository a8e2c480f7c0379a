#include "platform/prof/symbolizer.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <type_traits>

namespace zt::platform::prof {
namespace {

// libdw, loaded with the first symbolizer rather than at every start, since most agents never
// write a profile (linked the usual way, it and the libraries it needs cost every agent about
// 0.4 MB of memory and a millisecond of its start). Null when the library is missing; addresses
// then stay unnamed.
struct Dw {
  decltype(&dwfl_begin) begin;
  decltype(&dwfl_report_begin) reportBegin;
  decltype(&dwfl_linux_proc_report) linuxProcReport;
  decltype(&dwfl_report_end) reportEnd;
  decltype(&dwfl_end) end;
  decltype(&dwfl_addrmodule) addrModule;
  decltype(&dwfl_module_addrname) moduleAddrName;
  // The program's own line tables are read with a Dwarf of their own (see Symbolizer::lineOf).
  decltype(&dwfl_module_getdwarf) moduleGetDwarf;
  decltype(&dwarf_getelf) getElf;
  decltype(&dwarf_begin_elf) dwarfBegin;
  decltype(&dwarf_end) dwarfEnd;
  decltype(&dwarf_addrdie) addrDie;
  decltype(&dwarf_dieoffset) dieOffset;
  decltype(&dwarf_getsrc_die) getSrc;
  decltype(&dwarf_lineno) lineNo;
  decltype(&dwarf_linesrc) lineSrc;
  // Debug information comes only from this machine: a separate debug file found by build ID
  // under /usr/lib/debug, else the module's own sections. (The standard lookup would also ask the
  // debuginfod servers of DEBUGINFOD_URLS, over the network.)
  Dwfl_Callbacks callbacks;
};

const Dw* dw() {
  static const Dw* const loaded = []() -> const Dw* {
    void* lib = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto sym = [lib](auto& f, const char* name) {
      f = reinterpret_cast<std::remove_reference_t<decltype(f)>>(dlsym(lib, name));
      return f != nullptr;
    };
    auto* d = new Dw{};  // kept, with the library, for the life of the process
    decltype(&dwfl_linux_proc_find_elf) findElf = nullptr;
    decltype(&dwfl_build_id_find_debuginfo) findDebugInfo = nullptr;
    const bool complete =
        sym(d->begin, "dwfl_begin") && sym(d->reportBegin, "dwfl_report_begin") &&
        sym(d->linuxProcReport, "dwfl_linux_proc_report") && sym(d->reportEnd, "dwfl_report_end") &&
        sym(d->end, "dwfl_end") && sym(d->addrModule, "dwfl_addrmodule") &&
        sym(d->moduleAddrName, "dwfl_module_addrname") &&
        sym(d->moduleGetDwarf, "dwfl_module_getdwarf") && sym(d->getElf, "dwarf_getelf") &&
        sym(d->dwarfBegin, "dwarf_begin_elf") && sym(d->dwarfEnd, "dwarf_end") &&
        sym(d->addrDie, "dwarf_addrdie") && sym(d->dieOffset, "dwarf_dieoffset") &&
        sym(d->getSrc, "dwarf_getsrc_die") && sym(d->lineNo, "dwarf_lineno") &&
        sym(d->lineSrc, "dwarf_linesrc") && sym(findElf, "dwfl_linux_proc_find_elf") &&
        sym(findDebugInfo, "dwfl_build_id_find_debuginfo");
    if (!complete) {
      delete d;
      return nullptr;
    }
    d->callbacks = {.find_elf = findElf,
                    .find_debuginfo = findDebugInfo,
                    .section_address = nullptr,
                    .debuginfo_path = nullptr};
    return d;
  }();
  return loaded;
}

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

}  // namespace

Symbolizer::Symbolizer() : dwfl_(dw() ? dw()->begin(&dw()->callbacks) : nullptr) {
  if (!dwfl_) return;
  dw()->reportBegin(dwfl_);
  const int err = dw()->linuxProcReport(dwfl_, getpid());
  if (dw()->reportEnd(dwfl_, nullptr, nullptr) != 0 || err != 0) {
    dw()->end(dwfl_);
    dwfl_ = nullptr;
    return;
  }
  // Any function of this file tells which module is the program.
  program_ = dw()->addrModule(dwfl_, reinterpret_cast<std::uintptr_t>(&demangle));
  Dwarf_Addr bias = 0;
  if (Dwarf* debug = program_ ? dw()->moduleGetDwarf(program_, &bias) : nullptr) {
    debugFile_ = dw()->getElf(debug);
    bias_ = bias;
  }
}

Symbolizer::~Symbolizer() {
  if (lines_) dw()->dwarfEnd(lines_);
  if (dwfl_) dw()->end(dwfl_);
  // What libdw freed would otherwise stay in the heap, as large as the largest line table.
  malloc_trim(0);
}

Frame Symbolizer::Lookup(std::uintptr_t address) {
  Frame f;
  Dwfl_Module* mod = dwfl_ ? dw()->addrModule(dwfl_, address) : nullptr;
  const char* name = mod ? dw()->moduleAddrName(mod, address) : nullptr;
  f.function = name ? demangle(name) : fmt::format("{:#x}", address);
  if (mod && mod == program_ && debugFile_) lineOf(address - bias_, f);
  return f;
}

void Symbolizer::lineOf(std::uintptr_t address, Frame& f) {
  Dwarf_Die unit;
  if (!lines_) lines_ = dw()->dwarfBegin(debugFile_, DWARF_C_READ, nullptr);
  if (!lines_ || !dw()->addrDie(lines_, address, &unit)) return;
  const std::uint64_t offset = dw()->dieOffset(&unit);
  if (unit_ && *unit_ != offset) {
    // Another compile unit: the line table read so far goes with its reader.
    dw()->dwarfEnd(lines_);
    unit_.reset();
    lines_ = dw()->dwarfBegin(debugFile_, DWARF_C_READ, nullptr);
    if (!lines_ || !dw()->addrDie(lines_, address, &unit)) return;
  }
  unit_ = offset;
  Dwarf_Line* line = dw()->getSrc(&unit, address);
  const char* file = line ? dw()->lineSrc(line, nullptr, nullptr) : nullptr;
  int lineno = 0;
  if (file && dw()->lineNo(line, &lineno) == 0) {
    f.file = file;
    f.line = lineno;
  }
}

}  // namespace zt::platform::prof
