#include "apiclient/gzip.h"

#include <zlib.h>

#include <limits>

namespace zt::apiclient {

zt::Result<std::string> Gzip(std::string_view data, int level) {
  // One deflate call takes at most 4 GiB in and out; no body comes near that.
  if (data.size() > std::numeric_limits<uInt>::max() / 2)
    return {{}, Error("gzip: body too large")};
  z_stream z{};
  // 16 + 15 window bits: the gzip wrapper around a full-size window.
  int rc = deflateInit2(&z, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return {{}, Error("gzip: " + std::string(z.msg ? z.msg : zError(rc)))};
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&z, Z_FINISH);
  std::size_t written = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {{}, Error("gzip: " + std::string(zError(rc)))};
  out.resize(written);
  return {std::move(out), {}};
}

}  // namespace zt::apiclient
