#include "apiclient/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace zt::apiclient {

zt::Result<std::string> Gzip(std::string_view data, int level) {
  // One deflate call takes at most 4 GiB in and out; no body comes near that.
  if (data.size() > std::numeric_limits<uInt>::max() / 2)
    return {{}, Error("gzip: body too large")};
  // The smallest state that loses nothing on a body of this size: a window the whole body fits in
  // (a match reaches back at most the window less 262 bytes) and room for it in one block. Most
  // bodies are a few bytes, and setting up a full-size state (some 270 KB, cleared) costs far more
  // than compressing them.
  int windowBits = 9;
  while (windowBits < MAX_WBITS && (std::size_t{1} << windowBits) < data.size() + 262) windowBits++;
  const int memLevel = std::min(windowBits - 6, 8);  // blocks of 2^(memLevel + 6) symbols
  z_stream z{};
  // 16 + window bits: the gzip wrapper.
  int rc = deflateInit2(&z, level, Z_DEFLATED, 16 + windowBits, memLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return {{}, Error("gzip: " + std::string(z.msg ? z.msg : zError(rc)))};
  // The bound is exact for the usual levels; for stored blocks (level 0) in a state this small it
  // can fall a few bytes short, so the output grows until the stream ends.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::size_t written = 0;
  do {
    if (written == out.size()) out.resize(out.size() + 64);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + written);
    z.avail_out = static_cast<uInt>(out.size() - written);
    rc = deflate(&z, Z_FINISH);
    written = out.size() - z.avail_out;
  } while (rc == Z_OK);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {{}, Error("gzip: " + std::string(zError(rc)))};
  out.resize(written);
  return {std::move(out), {}};
}

}  // namespace zt::apiclient
