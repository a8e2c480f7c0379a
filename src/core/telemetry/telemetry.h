// The agent's self-metric records and the two encodings the local aggregator reads.
//
// Producers build one Sample per second; the aggregator sender flattens it into Observations and
// writes them either as text lines or as binary frames (all integers big-endian):
//
//   frame:  u16 total length (header included) | u16 record count | u64 host | u32 timestamp
//   record: f64 value bits | u8 type letter | u8 name length L | L name bytes
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/ts/ts.h"

namespace zt::telemetry {

// One point of a sample. Type is the metric type letter: 'c', 'd', 'g' or 't'.
struct Specimen {
  std::string Name;  // always equal to its key in Sample::Points
  double Value = 0;
  std::uint8_t Type = 'c';
};

struct Sample {
  std::uint64_t Host = 0;
  ts::Ts Timestamp = 0;
  std::map<std::string, Specimen> Points;

  // Puts (or replaces) the point `name`.
  void Put(const std::string& name, double value, std::uint8_t type);
};

// One flattened point as encoded for the aggregator. Name refers to the sample's own storage and
// is valid while that sample lives. Rate is always 0 and neither encoding carries it. Written as
// a keyed record, its keys are "host", "name", "value" and "ts" (Type and Rate left out).
struct Observation {
  std::uint64_t Host = 0;
  std::string_view Name;
  double Value = 0;
  std::uint8_t Type = 'c';
  ts::Ts Timestamp = 0;
  double Rate = 0;
};

// Makes one dot-separated component of a metric name safe: a-z, 0-9 and '?' are kept, A-Z are
// lowered, every run of other bytes becomes one '_' (none at the start): "--Ab..c-" -> "ab_c_".
std::string ScrubMetricNameComponent(std::string_view s);

// Appends the text line of one observation, without a line feed: "[host ]name value type", the
// host left out when 0, the value as the shortest decimal that reads back the same (never in
// exponent form); a 't' value is nanoseconds and is written in microseconds with "us". Any other
// type letter is a runtime failure ("unimplemented type x").
void encodeObservation(const Observation& o, std::string& buffer);

// The result of packing one frame.
struct Frame {
  std::size_t count = 0;  // observations packed from the front of the list; 0: not even one fits
  std::size_t size = 0;   // bytes of the frame, as its header says; 0 when count is 0
};

// Packs as many observations from the front of `obs` as fit into `buffer` (whose size is the
// capacity) as one frame starting at buffer[0]. Host and timestamp are the first observation's:
// all must come from one sample. An observation whose name is longer than 255 bytes never fits.
Frame encodeObservationsBinbuf(std::span<const Observation> obs, std::span<std::uint8_t> buffer);

}  // namespace zt::telemetry
