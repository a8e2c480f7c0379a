/*
 * Turns metric points into the bytes the aggregator reads, either as a text line or as a packed
 * binary frame. The text encoder appends to the caller's string. The binary encoder fills records
 * behind space reserved for a header and writes that header last, once size and count are known.
 * Neither encoder nor Put scrubs names, so a name goes out exactly as it was given.
 */
#include "core/telemetry/telemetry.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <system_error>

#include "platform/error/error.h"

namespace zt::telemetry {
namespace {

// Big-endian stores.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v >> 16));
  put16(p + 2, static_cast<std::uint16_t>(v));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  put32(p, static_cast<std::uint32_t>(v >> 32));
  put32(p + 4, static_cast<std::uint32_t>(v));
}

// Appends the shortest round-trip decimal of v in fixed notation.
void appendNumber(std::string& out, double v) {
  char digits[400];  // the largest double has 309 integer digits
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed);
  // Tiny values give the longest text: 5e-324 takes 326 characters in fixed notation, which still
  // fits.
  if (ec != std::errc()) Panic("telemetry: value does not format");
  out.append(digits, end);
}

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kRecordOverhead = 10;
constexpr std::size_t kMaxName = 255;

}  // namespace

void Sample::Put(const std::string& name, double value, std::uint8_t type) {
  Specimen& s = Points[name];
  // The name is filled in only when the point is new; replacing a point changes value and type
  // alone.
  if (s.Name.empty()) s.Name = name;
  s.Value = value;
  s.Type = type;
}

std::string ScrubMetricNameComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '?') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      // An underscore in the input lands here too, so "a__b" becomes "a_b". Input with no kept
      // byte gives an empty string.
      out += '_';
    }
  }
  return out;
}

void encodeObservation(const Observation& o, std::string& buffer) {
  if (o.Host != 0) {
    // A 64-bit host has at most 20 digits, so this conversion cannot run out of room.
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, o.Host);
    buffer.append(digits, end);
    buffer += ' ';
  }
  buffer.append(o.Name);
  buffer += ' ';
  switch (o.Type) {
    case 'c':
    case 'd':
    case 'g':
      appendNumber(buffer, o.Value);
      break;
    case 't':
      // 1500 ns is written as "1.5us".
      appendNumber(buffer, o.Value / 1000);
      buffer += "us";
      break;
    default:
      Panic(std::string("unimplemented type ") + static_cast<char>(o.Type));
  }
  buffer += ' ';
  buffer += static_cast<char>(o.Type);
}

Frame encodeObservationsBinbuf(std::span<const Observation> obs, std::span<std::uint8_t> buffer) {
  std::size_t size = kHeaderSize;
  std::size_t count = 0;
  for (const Observation& o : obs) {
    // A first record with a 3-byte name ends at 16 + 10 + 3 = 29.
    const std::size_t next = size + kRecordOverhead + o.Name.size();
    // Stops at the first misfit instead of skipping it, so the packed observations stay a prefix
    // and the caller can continue at obs[count].
    if (o.Name.size() > kMaxName || next > buffer.size()) break;
    std::uint8_t* r = buffer.data() + size;
    put64(r, std::bit_cast<std::uint64_t>(o.Value));
    r[8] = o.Type;
    r[9] = static_cast<std::uint8_t>(o.Name.size());
    std::memcpy(r + kRecordOverhead, o.Name.data(), o.Name.size());
    size = next;
    ++count;
  }
  // Leaves the buffer untouched and keeps front() from being called on an empty list.
  if (count == 0) return {};
  put16(buffer.data(), static_cast<std::uint16_t>(size));
  put16(buffer.data() + 2, static_cast<std::uint16_t>(count));
  put64(buffer.data() + 4, obs.front().Host);
  put32(buffer.data() + 12, obs.front().Timestamp);
  return {count, size};
}

}  // namespace zt::telemetry
