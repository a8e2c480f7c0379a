/*
 * Reads a gzip-compressed profile in two ways: Pprof hands it to the Go tool and returns the
 * printed text, while Decode unpacks it in memory and walks the top-level protocol buffer fields,
 * counting samples and picking out two times.
 */
#include "testing/profread/profile_reader.h"

#include <zlib.h>

#include "platform/os/os.h"
#include "testing/peers/process.h"

namespace zt::profread {

Result<std::string> Pprof(const std::string& profile, const std::string& mode) {
  peers::TempDir dir;
  const std::string file = dir.Write("profile.pb.gz", profile);
  const std::string out = dir.File("out.txt");
  // The reader keeps its state under the home directory: a fresh one, so tests leave nothing.
  const bool ok = peers::RunCommand({"/usr/bin/env", "HOME=" + dir.Path(), "GOCACHE=off", "go",
                                     "tool", "pprof", mode, "-symbolize=none", file},
                                    out);
  auto [text, err] = os::ReadFile(out);
  if (err) return {{}, err};
  if (!ok) return {{}, Error("go tool pprof " + mode + " failed: " + text)};
  return {text, {}};
}

namespace {

std::string gunzip(const std::string& in) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header instead of its own.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  inflateEnd(&z);
  // Input cut short ends the loop with Z_BUF_ERROR, not Z_STREAM_END, so partial output is
  // dropped.
  return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace

Result<Encoded> Decode(const std::string& profile) {
  const std::string data = gunzip(profile);
  if (data.empty()) return {{}, Error("profile: not gzip-compressed")};
  std::size_t at = 0;
  auto varint = [&](std::uint64_t& v) {
    v = 0;
    for (int shift = 0; at < data.size() && shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(data[at++]);
      // Each byte carries seven bits, lowest first: AC 02 gives 0x2C + (2 << 7) = 300.
      v |= std::uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) return true;
    }
    return false;
  };
  Encoded e;
  while (at < data.size()) {
    std::uint64_t key = 0, v = 0;
    // Both wire types accepted below go on with a varint: the value itself, or the length of the
    // bytes that follow.
    if (!varint(key) || !varint(v)) return {{}, Error("profile: truncated field")};
    // The low three bits are the wire type: key 0x12 is field 2 with type 2, a sample.
    const std::uint64_t field = key >> 3;
    switch (key & 7) {
      case 0:  // varint
        if (field == 9) e.timeNanos = static_cast<std::int64_t>(v);
        if (field == 10) e.durationNanos = static_cast<std::int64_t>(v);
        break;
      case 2:  // length-delimited
        // Compares with the bytes left instead of adding v to at, a sum that could wrap around for
        // a huge length.
        if (v > data.size() - at) return {{}, Error("profile: truncated field")};
        if (field == 2) e.samples++;
        at += v;
        break;
      default:
        return {{}, Error("profile: unexpected wire type")};
    }
  }
  return {e, {}};
}

}  // namespace zt::profread
