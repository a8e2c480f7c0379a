/*
 * Keeps the latest state of each task name in one locked map and gives tasks handles to write to
 * it. A handle's reports all pass through one method, which holds the handle's lock while Update
 * changes the map and the subscriber hears the stored word. An optional watchdog task shares that
 * lock and the time of the last report, and records "Timeout" itself when reports stop.
 */
#include "checkin/state.h"

#include <exception>
#include <map>
#include <thread>

#include "core/ts/ts.h"
#include "log/log.h"
#include "platform/error/error.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/task.h"

namespace zt::checkin {
namespace {

struct Table {
  runtime::PlainMutex mu;
  std::map<std::string, apiclient::AgentTaskStatus, std::less<>> entries ZT_GUARDED_BY(mu);
};

Table& table() {
  static Table* t = new Table;  // never destroyed: tasks report until the process ends
  return *t;
}

// Carries the outcome of the run into the final word: "Warn" leads to "ExitedWarn", while "Error"
// and "Timeout" leave plain "Exited". The exit words map to themselves, so a repeated exit changes
// nothing.
std::string exitWord(std::string_view previous) {
  if (previous.empty() || previous == kStarted || previous == kOK || previous == kExitedOK)
    return std::string(kExitedOK);
  if (previous == kWarn || previous == kExitedWarn) return std::string(kExitedWarn);
  return std::string(kExited);
}

// How often the watchdog may repeat its warning while a task stays silent.
constexpr std::chrono::seconds kTimeoutWarningEvery{60};

class checkinState final : public State, public std::enable_shared_from_this<checkinState> {
 public:
  explicit checkinState(std::string_view name) : name_(name) {}

  void Error(std::string_view text) override { report(kError, text); }
  void Ok() override { report(kOK, ""); }
  void Warn(std::string_view text) override { report(kWarn, text); }
  void Exit() override {
    // Above zero while a scope guard runs during unwinding. Storing "Error" first makes the exit
    // below end as "Exited" rather than "ExitedOK".
    if (std::uncaught_exceptions() > 0) report(kError, "");
    report(kExited, "");
  }
  std::string Name() const override { return name_; }
  void Subscribe(std::function<void(const std::string&)> cb) override {
    runtime::MutexLock lk(mux_);
    cb_ = std::move(cb);
  }

  // Starts the watchdog; the state is kept alive by it until the task exits.
  void watch(std::chrono::nanoseconds timeout) {
    {
      runtime::MutexLock lk(mux_);
      lastTs_ = Clock::now();
    }
    runtime::Go("checkin-watchdog",
                [self = shared_from_this(), timeout] { self->watchdog(timeout); });
  }

 private:
  using Clock = std::chrono::steady_clock;

  void report(std::string_view word, std::string_view text) {
    runtime::MutexLock lk(mux_);
    // Checked before Update, so a report after the exit cannot overwrite the final word in the
    // table.
    if (exited_) Panic("checkin " + std::string(word) + " for exited " + name_);
    const std::string stored = Update(name_, word, text);
    if (lastTs_ != Clock::time_point()) lastTs_ = Clock::now();
    // Compares the word passed in, since the stored one may have become "ExitedOK" or
    // "ExitedWarn".
    if (word == kExited) exited_ = true;
    if (cb_) cb_(stored);
  }

  void watchdog(std::chrono::nanoseconds timeout) {
    std::chrono::nanoseconds wait = timeout;
    bool overdue = false;
    std::optional<Clock::time_point> lastWarning;
    for (;;) {
      runtime::Sleep(wait);
      runtime::MutexLock lk(mux_);
      // An exit is noticed only on waking, so the watchdog may keep the state alive for up to one
      // more wait.
      if (exited_) return;
      const auto elapsed = Clock::now() - lastTs_;
      if (elapsed < timeout) {
        // Sleeps just until the silence could reach the limit. With a 10 s timeout and a report at
        // 7 s, waking at 10 s finds 3 s elapsed and waits 7 s more, to 17 s.
        wait = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout - elapsed);
        overdue = false;
        continue;
      }
      if (!overdue) {
        const std::string stored = Update(name_, kTimeout, "");
        if (cb_) cb_(stored);
        overdue = true;
      }
      // Kept apart from overdue, so a task that recovers and falls silent again still warns at
      // most once a minute. With a 25 s timeout, a task silent from the start is warned about at
      // 25 s and next at 100 s.
      if (!lastWarning || Clock::now() - *lastWarning >= kTimeoutWarningEvery) {
        log::Warnln("checkin timeout for", name_);
        lastWarning = Clock::now();
      }
      wait = timeout;
    }
  }

  const std::string name_;
  runtime::PlainMutex mux_;
  Clock::time_point lastTs_ ZT_GUARDED_BY(mux_);  // zero without a watchdog
  std::function<void(const std::string&)> cb_ ZT_GUARDED_BY(mux_);
  bool exited_ ZT_GUARDED_BY(mux_) = false;
};

}  // namespace

std::string Update(std::string_view name, std::string_view word, std::string_view event) {
  Table& t = table();
  runtime::MutexLock lk(t.mu);
  auto it = t.entries.find(name);
  // The old word is read and the entry replaced under one lock, so no other report can slip in
  // between and falsify the exit word.
  std::string stored = word == kExited ? exitWord(it == t.entries.end() ? "" : it->second.Status)
                                       : std::string(word);
  apiclient::AgentTaskStatus entry{
      .Name = std::string(name), .Status = stored, .Event = std::string(event), .Ts = ts::Now()};
  if (it == t.entries.end()) {
    t.entries.emplace(std::string(name), std::move(entry));
  } else {
    it->second = std::move(entry);
  }
  return stored;
}

std::vector<apiclient::AgentTaskStatus> Entries() {
  Table& t = table();
  runtime::MutexLock lk(t.mu);
  std::vector<apiclient::AgentTaskStatus> out;
  out.reserve(t.entries.size());
  for (const auto& [name, entry] : t.entries) out.push_back(entry);
  return out;
}

std::shared_ptr<State> StartWithTimeout(std::string_view name, std::chrono::nanoseconds timeout) {
  log::Debugln("checkin start for", name);
  auto s = std::make_shared<checkinState>(name);
  // Stored before the watchdog starts, so it cannot overwrite a "Timeout". It also replaces the
  // word of an earlier run under the same name, which then has no say in this run's exit word.
  Update(name, kStarted, "");
  if (timeout.count() > 0) s->watch(timeout);
  return s;
}

}  // namespace zt::checkin
