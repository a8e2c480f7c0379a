// Symbolizer: names the code addresses of this process (function, source file, line) from the
// symbol tables and debug information of the loaded modules, read with libdw (loaded with the
// first symbolizer) from this machine only (never from a debuginfod server). Made for one profile
// and dropped after it, so the debug information is not kept. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

struct Dwfl;

namespace zt::platform::prof {

struct Frame {
  std::string function;  // demangled; "0x..." when the address has no symbol
  std::string file;      // empty when unknown
  std::int64_t line = 0;
};

class Symbolizer {
 public:
  Symbolizer();  // reports the modules loaded now
  ~Symbolizer();
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // The frame of the instruction at `address`.
  Frame Lookup(std::uintptr_t address);

 private:
  Dwfl* dwfl_;  // null when the modules could not be read
};

}  // namespace zt::platform::prof
