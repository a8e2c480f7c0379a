#include "prof/prof.h"

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/prof/cpu.h"
#include "platform/prof/heap.h"
#include "platform/prof/profiles.h"
#include "platform/runtime/timer.h"
#include "platform/runtime/waits.h"
#include "platform/text/text.h"

namespace zt::prof {
namespace {

namespace pp = platform::prof;

// Profiler settings while the task runs.
constexpr int kHeapRate = 4096;          // bytes allocated per sample, on average
constexpr std::int64_t kBlockRate = 10;  // nanoseconds blocked per sampled wait, on average
constexpr int kMutexFraction = 10;       // one contention in 10 sampled

bool knownType(std::string_view t) {
  for (std::string_view k : {"cpu", "heap", "block", "mutex", "goroutine", "threadcreate"})
    if (t == k) return true;
  return false;
}

// Applies the settings of a profile type and restores them when it goes out of scope.
class Settings {
 public:
  explicit Settings(std::string_view type) : type_(type) {
    if (type_ == "heap") {
      previousHeapRate_ = pp::MemProfileRate();
      pp::SetMemProfileRate(kHeapRate);
    } else if (type_ == "block") {
      runtime::SetBlockProfileRate(kBlockRate);
    } else if (type_ == "mutex") {
      runtime::SetMutexProfileFraction(kMutexFraction);
    }
  }
  ~Settings() {
    if (cpuRunning) pp::StopCpuProfile();
    if (type_ == "heap") {
      pp::SetMemProfileRate(previousHeapRate_);
    } else if (type_ == "block") {
      runtime::SetBlockProfileRate(0);
    } else if (type_ == "mutex") {
      runtime::SetMutexProfileFraction(0);
    }
  }
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  bool cpuRunning = false;  // a CPU profile this task started is running

 private:
  std::string_view type_;
  int previousHeapRate_ = 0;
};

// Waits for the interval; false when `stop` is cancelled first. Not a wait of the block profile.
bool sleep(runtime::Duration interval, const runtime::Context& stop) {
  runtime::Sleeping sleeping;
  runtime::Cancellation stopped(stop);
  runtime::Timer timer(interval);
  std::optional<runtime::Time> tick;
  std::optional<runtime::Unit> unit;
  return runtime::Select(runtime::Recv(timer.C(), tick), runtime::Recv(stopped.C(), unit)) == 0;
}

}  // namespace

namespace detail {

Error Profile(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
              std::string_view option, const runtime::Context& stop,
              runtime::Duration minInterval) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t slash = option.find('/', from);
    parts.push_back(option.substr(from, slash - from));
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  const std::string quoted(option);
  if (parts.size() != 2) return Error("prof: option '" + quoted + "' isn't type/duration");
  auto [interval, err] = text::ParseDuration(parts[1]);
  // A zero or negative interval would send profiles back to back without pause, and one below a
  // second nearly so (a CPU profile of 1ns is stopped and sent hundreds of times a second).
  if (!err && interval.count() <= 0) {
    err = Error("interval must be positive");
  } else if (!err && interval < minInterval) {
    err = Error("interval must be at least " + text::FormatDuration(minInterval));
  }
  if (err) return Error("prof: bad duration in option '" + quoted + "': " + err.message());
  const std::string_view type = parts[0];
  if (!knownType(type)) return Error("prof: bad profile type in option '" + quoted + "'");

  std::string buf;  // reused for every profile; outlives a CPU profile that Settings stops
  Settings settings(type);
  log::Printf("will send {} profile every {}", type, text::FormatDuration(interval));
  for (;;) {
    if (type == "cpu") {
      if (Error e = pp::StartCpuProfile(buf))
        return Error("prof: error starting CPU profile: " + e.message());
      settings.cpuRunning = true;
    }
    if (!sleep(interval, stop)) return {};
    Error err;
    if (type == "cpu") {
      pp::StopCpuProfile();
      settings.cpuRunning = false;
    } else {
      // A profile that cannot be written (task stacks without the unwinder) fails like its upload.
      auto [profile, werr] = pp::WriteProfile(type);
      buf = std::move(profile);
      err = werr;
    }
    if (!err) err = client.Agents.SendProfile(hostId, agent, type, buf).err;
    if (err) {
      log::Warnln("error sending", type, "profile:", err);
    } else {
      log::Println("sent", type, "profile");
    }
    buf.clear();
  }
}

}  // namespace detail

Error Profile(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
              std::string_view option) {
  static const runtime::Context never;
  return detail::Profile(client, hostId, agent, option, never, std::chrono::seconds(1));
}

}  // namespace zt::prof
