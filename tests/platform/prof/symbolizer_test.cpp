// The symbolizer names addresses from what this machine has, never from a debuginfod server.
#include "platform/prof/symbolizer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/prof/heap.h"
#include "platform/prof/profiles.h"

#include "testing/peers/process.h"
#include "testing/peers/tcp_server.h"

namespace zt::platform::prof {
namespace {

TEST(SymbolizerTest, NeverAsksADebuginfodServer) {
  // A server that the debuginfod client would ask for the debug information of a library that
  // has none here (zlib's, for zlibVersion).
  peers::TcpServer server([](peers::PeerConn&) {});
  peers::TempDir cache;
  // Set before the first symbolizer, which is when libdw reads them.
  setenv("DEBUGINFOD_URLS", ("http://" + server.Addr()).c_str(), 1);
  setenv("DEBUGINFOD_CACHE_PATH", cache.Path().c_str(), 1);
  setenv("DEBUGINFOD_TIMEOUT", "5", 1);

  Symbolizer symbols;
  // Named from the symbols that the library exports.
  EXPECT_EQ(symbols.Lookup(reinterpret_cast<std::uintptr_t>(&zlibVersion)).function, "zlibVersion");
  EXPECT_EQ(server.Accepted(), 0);
}

// The address that a call to it returns to.
[[gnu::noinline]] std::uintptr_t returnAddress() {
  return reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
}

TEST(SymbolizerTest, NamesFunctionsAndTheProgramsOwnLines) {
  const std::uintptr_t call = returnAddress() - 1;  // the call instruction
  const int callLine = __LINE__ - 1;
  struct Case {
    std::string what;
    std::uintptr_t address;
    std::string function;  // a part of the name
    std::string file;      // the end of the path; empty: no file
    int line;              // 0: any line (when there is a file)
  };
  // Back and forth between the program's compile units, as one profile may go.
  const std::vector<Case> cases = {
      {"this test", call, "TestBody", "tests/platform/prof/symbolizer_test.cpp", callLine},
      {"another unit", reinterpret_cast<std::uintptr_t>(&WriteProfile), "prof::WriteProfile",
       "src/platform/prof/profiles.cpp", 0},
      {"a third unit", reinterpret_cast<std::uintptr_t>(&WriteHeapProfile),
       "prof::WriteHeapProfile", "src/platform/prof/heap.cpp", 0},
      {"this test again", call, "TestBody", "tests/platform/prof/symbolizer_test.cpp", callLine},
      // Libraries are named from their symbols only, even libc with its debug file installed.
      {"zlib", reinterpret_cast<std::uintptr_t>(&zlibVersion), "zlibVersion", "", 0},
      {"libc", reinterpret_cast<std::uintptr_t>(&getpid), "getpid", "", 0},
  };
  Symbolizer symbols;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame f = symbols.Lookup(c.address);
    EXPECT_NE(f.function.find(c.function), std::string::npos) << f.function;
    EXPECT_TRUE(f.file.ends_with(c.file)) << f.file;
    EXPECT_EQ(f.file.empty(), c.file.empty()) << f.file;
    if (c.file.empty()) {
      EXPECT_EQ(f.line, 0);
    } else {
      EXPECT_GT(f.line, 0);
      if (c.line != 0) {
        EXPECT_EQ(f.line, c.line);
      }
    }
  }
}

}  // namespace
}  // namespace zt::platform::prof
