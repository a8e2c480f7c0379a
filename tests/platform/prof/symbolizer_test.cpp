// The symbolizer names addresses from what this machine has, never from a debuginfod server.
#include "platform/prof/symbolizer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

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

}  // namespace
}  // namespace zt::platform::prof
