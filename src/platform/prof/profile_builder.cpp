#include "platform/prof/profile_builder.h"

#include <zlib.h>

#include "platform/error/error.h"
#include "platform/prof/symbolizer.h"
#include "platform/runtime/task.h"

namespace zt::platform::prof {
namespace {

// Protocol buffer wire format: just what profile.proto needs.
class Proto {
 public:
  void Varint(int field, std::uint64_t v) {
    key(field, 0);
    raw(v);
  }
  void Bytes(int field, std::string_view b) {
    key(field, 2);
    raw(b.size());
    out_.append(b);
  }
  void Message(int field, const Proto& m) { Bytes(field, m.out_); }
  // A packed repeated field of integers (negative ones as their two's complement, as int64 is).
  template <class Int>
  void Packed(int field, const std::vector<Int>& vs) {
    Proto p;
    for (Int v : vs) p.raw(static_cast<std::uint64_t>(v));
    Bytes(field, p.out_);
  }
  const std::string& Data() const { return out_; }

 private:
  void key(int field, int wire) { raw(static_cast<std::uint64_t>(field) << 3 | wire); }
  void raw(std::uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<char>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<char>(v));
  }

  std::string out_;
};

// Field numbers of profile.proto.
enum ProfileField {
  kSampleType = 1,
  kSample = 2,
  kLocation = 4,
  kFunction = 5,
  kStringTable = 6,
  kTimeNanos = 9,
  kDurationNanos = 10,
  kPeriodType = 11,
  kPeriod = 12,
};

// The gzip member of `data`, deflated in fixed-size steps so that no second full-size buffer is
// needed.
std::string gzip(std::string_view data) {
  z_stream z{};
  // 16 + 15 window bits: the gzip wrapper around a full-size window.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    Panic("profile: out of memory for the compressor");
  std::string out;
  char chunk[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Input is handed over in pieces that fit deflate's 32-bit counters.
    const std::size_t left = data.size() - z.total_in;
    if (z.avail_in == 0 && left > 0)
      z.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = deflate(&z, left > z.avail_in ? Z_NO_FLUSH : Z_FINISH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace

ProfileBuilder::ProfileBuilder(std::vector<ValueType> sampleTypes, ValueType periodType,
                               std::int64_t period)
    : sampleTypes_(std::move(sampleTypes)),
      periodType_(std::move(periodType)),
      period_(period),
      timeNanos_(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count()) {}

std::int64_t ProfileBuilder::str(const std::string& s) {
  auto [it, added] = stringIndex_.emplace(s, static_cast<std::int64_t>(strings_.size()));
  if (added) strings_.push_back(s);
  return it->second;
}

std::uint64_t ProfileBuilder::location(std::uintptr_t pc) {
  auto [it, added] = locations_.emplace(pc, locations_.size() + named_.size() + 1);
  return it->second;
}

void ProfileBuilder::AddNamed(const std::string& function, std::vector<std::int64_t> values) {
  auto [it, added] = named_.emplace(function, locations_.size() + named_.size() + 1);
  samples_.push_back(Sample{{it->second}, std::move(values), {}});
}

void ProfileBuilder::SetTime(std::chrono::system_clock::time_point start,
                             std::chrono::nanoseconds duration) {
  timeNanos_ =
      std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  duration_ = duration;
}

void ProfileBuilder::Add(const runtime::Stack& stack, std::vector<std::int64_t> values,
                         const Labels& labels) {
  Sample s;
  s.locations.reserve(stack.size());
  for (std::uintptr_t pc : stack) s.locations.push_back(location(pc));
  s.values = std::move(values);
  for (const auto& [k, v] : labels) s.labels.emplace_back(str(k), str(v));
  samples_.push_back(std::move(s));
}

std::string ProfileBuilder::Finish() {
  Proto p;
  auto valueType = [&](int field, const ValueType& t) {
    Proto m;
    m.Varint(1, str(t.type));
    m.Varint(2, str(t.unit));
    p.Message(field, m);
  };
  for (const ValueType& t : sampleTypes_) valueType(kSampleType, t);
  for (const Sample& s : samples_) {
    Proto m;
    m.Packed(1, s.locations);
    m.Packed(2, s.values);
    for (const auto& [k, v] : s.labels) {
      Proto label;
      label.Varint(1, k);
      label.Varint(2, v);
      m.Message(3, label);
    }
    p.Message(kSample, m);
  }

  // Each location has one line; functions are shared by name and file.
  std::map<std::pair<std::string, std::string>, std::uint64_t> functionIds;
  Proto functions;
  auto addLocation = [&](std::uint64_t id, std::uintptr_t pc, const Frame& f) {
    auto [fn, added] = functionIds.emplace(std::pair(f.function, f.file), functionIds.size() + 1);
    if (added) {
      Proto m;
      m.Varint(1, fn->second);
      m.Varint(2, str(f.function));
      m.Varint(3, str(f.function));
      m.Varint(4, str(f.file));
      functions.Message(kFunction, m);
    }
    Proto line, loc;
    line.Varint(1, fn->second);
    line.Varint(2, static_cast<std::uint64_t>(f.line));
    loc.Varint(1, id);
    if (pc) loc.Varint(3, pc);
    loc.Message(4, line);
    p.Message(kLocation, loc);
  };
  // Stacks hold return addresses: each is named by the instruction before it. In address order,
  // the lookups of one compile unit come together (see Symbolizer). Reading debug information
  // waits on the disk, not on a descriptor: a helper thread does it while the tasks go on.
  runtime::Offload([&] {
    Symbolizer symbols;
    for (const auto& [pc, id] : locations_) addLocation(id, pc, symbols.Lookup(pc - 1));
  });
  for (const auto& [function, id] : named_) addLocation(id, 0, Frame{function, "", 0});
  std::string out = p.Data() + functions.Data();
  p = Proto();
  p.Varint(kTimeNanos, static_cast<std::uint64_t>(timeNanos_));
  p.Varint(kDurationNanos, static_cast<std::uint64_t>(duration_.count()));
  valueType(kPeriodType, periodType_);
  p.Varint(kPeriod, static_cast<std::uint64_t>(period_));
  for (const std::string& s : strings_) p.Bytes(kStringTable, s);
  return gzip(out + p.Data());
}

}  // namespace zt::platform::prof
