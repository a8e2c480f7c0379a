// Symbolizer: names the code addresses of this process from what this machine has, read with
// libdw (loaded with the first symbolizer), never from a debuginfod server. Every address gets its
// function from the symbol table of its module (a library's separate debug file under
// /usr/lib/debug included); the program's own addresses also get their source file and line from
// its debug information. Libraries' addresses get no line: their debug files (libc's, when
// installed) are compressed, and reading them would take some 10 MB for every profile.
// The program's line tables are read one compile unit at a time: a lookup in another unit than
// the one before drops the table read so far (lookups in address order keep the units together),
// so that a profile holds one unit's table, a few MB at most, rather than all it touches. Made
// for one profile and dropped after it; what it used goes back to the system then. Not
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct Dwarf;
struct Dwfl;
struct Dwfl_Module;
struct Elf;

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
  // Sets the file and line of `address`, an address of the program's debug information.
  void lineOf(std::uintptr_t address, Frame& f);

  Dwfl* dwfl_;  // null when the modules could not be read
  Dwfl_Module* program_ = nullptr;  // the module of this program's own code
  Elf* debugFile_ = nullptr;        // where its debug information is; null when it has none
  std::uintptr_t bias_ = 0;         // its load address less the addresses of that information
  Dwarf* lines_ = nullptr;          // reads the program's line tables
  std::optional<std::uint64_t> unit_;  // the compile unit whose line table lines_ has read
};

}  // namespace zt::platform::prof
