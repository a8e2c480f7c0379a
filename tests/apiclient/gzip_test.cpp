#include "apiclient/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace zt::apiclient {
namespace {

std::string gunzip(const std::string& packed) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "one whole gzip member";
  out.resize(out.size() - z.avail_out);
  inflateEnd(&z);
  return out;
}

// Bodies of every size class, from an empty map to one larger than the largest window: each comes
// back whole, and compresses as well as a full-size state would.
TEST(GzipTest, RoundTripsBodiesOfEverySize) {
  for (std::size_t size : {0, 1, 2, 7, 8, 250, 251, 5000, 40000, 300000}) {
    std::string body;
    for (std::size_t i = 0; body.size() < size; i++)
      body +=
          "{\"name\":\"host-" + std::to_string(i % 97) + "\",\"id\":" + std::to_string(i) + "},";
    body.resize(size);
    for (int level : {-1, 0, 1, 9}) {
      auto [packed, err] = Gzip(body, level);
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(gunzip(packed), body) << size << " bytes at level " << level;

      uLongf fullSize = compressBound(body.size());
      std::string full(fullSize, '\0');
      ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(full.data()), &fullSize,
                          reinterpret_cast<const Bytef*>(body.data()), body.size(), level),
                Z_OK);
      // The zlib wrapper is 6 bytes, gzip's 18.
      EXPECT_LE(packed.size(), fullSize + 12 + fullSize / 100)
          << size << " bytes at level " << level;
    }
  }
}

}  // namespace
}  // namespace zt::apiclient
