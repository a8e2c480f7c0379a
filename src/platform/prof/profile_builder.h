// ProfileBuilder: assembles one profile in the standard profile format (profile.proto, the format
// that pprof reads) and returns it gzip-compressed. The profile is self-contained: every location
// carries its function's name, source file and line, named by the Symbolizer when the profile is
// finished, so a reader needs neither the binary nor symbol files. Not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/stack.h"

namespace zt::platform::prof {

// A value's kind and unit, such as {"cpu", "nanoseconds"}.
struct ValueType {
  std::string type;
  std::string unit;
};

class ProfileBuilder {
 public:
  using Labels = std::vector<std::pair<std::string, std::string>>;

  // The sample types name the values of every sample, in order; the period type and period say
  // what one sampling event stands for.
  ProfileBuilder(std::vector<ValueType> sampleTypes, ValueType periodType, std::int64_t period);

  // One sample: a stack as runtime::CaptureStack takes it, one value per sample type, and
  // text labels (shown by readers as tags).
  void Add(const runtime::Stack& stack, std::vector<std::int64_t> values,
           const Labels& labels = {});
  // One sample of a single frame that has no address, only the name `function`, such as what
  // stands for samples the profile could not keep.
  void AddNamed(const std::string& function, std::vector<std::int64_t> values);
  // The time the profile covers; without it, the moment the builder was made and no length.
  void SetTime(std::chrono::system_clock::time_point start, std::chrono::nanoseconds duration);

  // Names the addresses, encodes and compresses the profile.
  std::string Finish();

 private:
  struct Sample {
    std::vector<std::uint64_t> locations;
    std::vector<std::int64_t> values;
    std::vector<std::pair<std::int64_t, std::int64_t>> labels;  // string indexes
  };

  std::int64_t str(const std::string& s);
  std::uint64_t location(std::uintptr_t pc);

  std::vector<ValueType> sampleTypes_;
  ValueType periodType_;
  std::int64_t period_;
  std::int64_t timeNanos_;
  std::chrono::nanoseconds duration_{0};
  std::vector<Sample> samples_;
  std::map<std::uintptr_t, std::uint64_t> locations_;  // address -> location id
  std::map<std::string, std::uint64_t> named_;         // function -> location id, no address
  std::vector<std::string> strings_{""};               // the string table; entry 0 is ""
  std::map<std::string, std::int64_t> stringIndex_;
};

}  // namespace zt::platform::prof
