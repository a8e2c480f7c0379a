// The monitoring service's answers: JSON bodies read leniently into the records the agent uses
// (host lists, registration answers, an agent's configuration), and the gzip form of the bodies
// the agent sends.
// Invariants: the fast reading of a body gives the record and the error that decoding the parsed
// Json gives; a record decoded without a problem encodes, and the encoding decodes back to an
// equal record; scrubbing invalid UTF-8 is idempotent; gunzipping a gzipped body gives the body.
#include <zlib.h>

#include <optional>
#include <string>
#include <tuple>

#include "apiclient/gzip.h"
#include "apiclient/records.h"
#include "check.h"

namespace zt::apiclient {
namespace {

using fuzz::Check;

template <class Record>
void CheckRoundTrip(const Record& r) {
  auto [text, err] = Marshal(ToJson(r));
  Check(!err, "a decoded record encodes");
  Record back;
  Check(!Unmarshal(text, back), "an encoded record decodes");
  Check(back == r, "an encoded record decodes to an equal record");
}

// Unmarshal into a record of type Record: the outcome, after holding it against UnmarshalJson.
template <class Record>
std::pair<Record, Error> Decode(std::string_view text) {
  Record fast, slow;
  Error err = Unmarshal(text, fast);
  Error want = UnmarshalJson(text, slow);
  Check(fast == slow, "the fast reading decodes the record the Json decoding does");
  Check(err.message() == want.message(), "the fast reading fails as the Json decoding does");
  return {std::move(fast), err};
}

std::string Gunzip(const std::string& in) {
  z_stream z{};
  Check(inflateInit2(&z, 16 + MAX_WBITS) == Z_OK, "inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&z);
  Check(rc == Z_STREAM_END && z.avail_in == 0, "a gzipped body is one whole gzip member");
  return out;
}

}  // namespace
}  // namespace zt::apiclient

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::apiclient;
  using zt::fuzz::Check;
  const std::string_view text = zt::fuzz::Text(data, size);

  if (auto [hosts, err] = Decode<hostList>(text); !err && hosts.Data) {
    for (const Host& h : *hosts.Data) CheckRoundTrip(h);
  }
  if (auto [registration, err] = Decode<HostAgentsResponse>(text); !err && registration.Data) {
    for (const HostAgents& ha : *registration.Data) CheckRoundTrip(ha);
  }
  std::ignore = Decode<std::optional<StringMap>>(text);  // any outcome, the same both ways

  const std::string scrubbed = ScrubUtf8(text);
  Check(ScrubUtf8(scrubbed) == scrubbed, "scrubbed text has nothing left to scrub");

  auto [gz, err] = Gzip(text, static_cast<int>(size % 11) - 1);
  Check(!err, "every body gzips");
  Check(Gunzip(gz) == text, "a gzipped body gunzips to itself");
  return 0;
}
