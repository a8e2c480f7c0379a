/*
 * Sends the agent's periodic status report and its two life-cycle events. Setup fills one
 * process-wide template; each Send copies it under the lock, adds the current task table and makes
 * the API call with the lock released. SendLoop turns a queue of ticks into Sends, dropping those
 * that come before the next due time. The event functions share a stop flag and the start-up
 * exchange last begun, so a stop can cancel that exchange and wait for its end before the
 * shut-down event goes out.
 */
#include "checkin/checkin.h"

#include <unistd.h>

#include <ctime>
#include <utility>

#include "checkin/state.h"
#include "core/uuid/uuid.h"
#include "log/log.h"
#include "platform/digest/digest.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/context.h"
#include "platform/runtime/lock.h"

namespace zt::checkin {
namespace {

struct Template {
  runtime::PlainMutex mu;
  apiclient::AgentStatus status ZT_GUARDED_BY(mu);  // without tasks
  std::shared_ptr<apiclient::Client> client;
  std::string agent;
};

Template& tmpl() {
  static Template* t = new Template;  // never destroyed: check-ins run until the process ends
  return *t;
}

// "2026-12-15 13:05:42 +0000 UTC"
std::string utcText(ts::Ts t) {
  const std::time_t tt = t;
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000 UTC", &tm);
  return buf;
}

// Bytes 4 to 7 of the MD5 digest of "<key>:<host id>", big-endian.
std::uint32_t scheduleSeed(std::string_view key, std::uint64_t hostId) {
  // Nothing but the key and the host id goes in, so a restarted agent gets the same seed again.
  const std::string text = std::string(key) + ":" + std::to_string(hostId);
  return digest::BigEndian32(digest::Md5(text), 4);
}

apiclient::Event agentEvent(std::uint64_t hostId, std::string type, std::string message) {
  return apiclient::Event{.Start = ts::Now(),
                          .UUID = uuid::Rand(),
                          .Host = hostId,
                          .Type = std::move(type),
                          .Level = "info",
                          .Message = std::move(message)};
}

}  // namespace

void Setup(std::string_view agent, std::string_view version, std::string_view buildDescription,
           std::shared_ptr<apiclient::Client> client) {
  Template& t = tmpl();
  runtime::MutexLock lk(t.mu);
  const ts::Ts now = ts::Now();
  const std::size_t blank = buildDescription.rfind(' ');
  // The text after the last blank becomes the sha: "build 7 abc123" gives "abc123", while "abc123"
  // and " abc123" give an empty one.
  t.status = apiclient::AgentStatus{
      .Pid = getpid(),
      .Version = std::string(version),
      .Started = now,
      .Sha = blank != std::string_view::npos && blank > 0
                 ? std::string(buildDescription.substr(blank + 1))
                 : std::string(),
      .Ts = now,
  };
  t.client = std::move(client);
  t.agent = std::string(agent);
}

void Send(std::uint64_t hostId) {
  Template& t = tmpl();
  apiclient::AgentStatus s;
  std::shared_ptr<apiclient::Client> client;
  std::string agent;
  {
    // The lock covers only the copying, so a slow service never blocks it. Entries is called after
    // the release, which keeps this lock and the task table's from nesting.
    runtime::MutexLock lk(t.mu);
    t.status.Ts = ts::Now();
    s = t.status;
    client = t.client;
    agent = t.agent;
  }
  s.Tasks = Entries();
  apiclient::ApiResult r = client->Agents.CheckIn(hostId, agent, s.Pid, s.Version, s.Started, s.Sha,
                                                  s.Ts, std::move(s.Tasks));
  // The error is tested first because a result may carry a response as well, for instance with a
  // status error.
  if (r.err) {
    log::Warnln("checkin failed:", r.err);
  } else if (r.resp && r.resp->StatusCode != 200) {
    log::Println("checkin failed with http status", r.resp->StatusCode, r.resp->Status);
  } else {
    log::Println("checkin OK");
  }
}

void SendLoop(std::string_view key, std::uint64_t hostId, runtime::Chan<runtime::Time>& ticks) {
  detail::SendLoop(key, hostId, ticks, ts::Now, [hostId] { Send(hostId); });
}

void detail::SendLoop(std::string_view key, std::uint64_t hostId,
                      runtime::Chan<runtime::Time>& ticks, const std::function<ts::Ts()>& now,
                      const std::function<void()>& send) {
  const std::uint32_t seed = scheduleSeed(key, hostId);
  // Zero stands for no check-in made yet, which lets the first tick through.
  ts::Ts next = 0;
  while (std::optional<runtime::Time> tick = ticks.recv()) {
    const auto t = static_cast<ts::Ts>(
        std::chrono::duration_cast<std::chrono::seconds>(tick->time_since_epoch()).count());
    // Early ticks are dropped, not queued. The check-in goes out with the first tick at or after
    // the due second, so a late tick delays it but does not lose it.
    if (next != 0 && t < next) continue;
    send();
    // The clock is read again after the send, so the time a slow check-in took counts and the next
    // one is planned from its end.
    const ts::Ts n = now();
    // Rounds up to a full minute: 125 becomes 125 + (60 - 5) = 180, while 120 stays 120.
    const ts::Ts minute = n % 60 == 0 ? n : n + (60 - n % 60);
    next = ts::RandomlyWithinNext(minute, 60, seed);
    log::Debugln("\tCheckin done! Go again at", utcText(next));
  }
}

namespace {

// Keeps the agent's last event a shut-down event: once a stop is under way no start-up event goes
// out, and a start-up event still on its way is cancelled (its connection dropped) and its end
// awaited before the shut-down event goes, so the service never takes it after the shut-down event
// and the stop never waits on a service that does not answer.
struct startupExchange {
  std::shared_ptr<runtime::Context> ctx = std::make_shared<runtime::Context>();
  runtime::Chan<runtime::Unit> ended;  // closed when the exchange is over
};
runtime::PlainMutex eventOrderMu;
bool stopping ZT_GUARDED_BY(eventOrderMu) = false;
std::shared_ptr<startupExchange> startupInFlight ZT_GUARDED_BY(eventOrderMu);

}  // namespace

void SendStartupEvent(apiclient::Client& client, std::uint64_t hostId, std::string_view agent,
                      std::string_view version) {
  auto exchange = std::make_shared<startupExchange>();
  {
    runtime::MutexLock lock(eventOrderMu);
    // The flag is tested and the exchange registered under one lock. Either this call sees the
    // stop, or SendShutdownEvent finds the exchange; there is no gap between the two.
    if (stopping) {
      log::Println("not sending agent startup event: the agent is stopping");
      return;
    }
    startupInFlight = exchange;
  }
  apiclient::Event e = agentEvent(hostId, "Agent Startup",
                                  std::string(agent) + " starting version " + std::string(version));
  if (client.Events.Create(e, exchange->ctx).err) {
    log::Println("could not send agent startup event to API");
  } else {
    log::Println("sent agent startup event to API");
  }
  // Reached after success and failure alike. A shut-down waiting on this queue is released only by
  // the close, as nothing is ever put into it.
  exchange->ended.close();
}

Error SendShutdownEvent(apiclient::Client& client, std::uint64_t hostId, std::string_view message) {
  std::shared_ptr<startupExchange> inFlight;
  {
    runtime::MutexLock lock(eventOrderMu);
    stopping = true;
    inFlight = std::exchange(startupInFlight, nullptr);
  }
  if (inFlight) {
    // Cancelling must come before the wait, which would otherwise last as long as the service
    // takes to answer. If the exchange has already ended, its queue is closed and the wait returns
    // at once.
    inFlight->ctx->Cancel(Error("the agent is stopping"));
    std::ignore = inFlight->ended.recv();
  }
  log::Println("sending shutdown event");
  apiclient::Event e = agentEvent(hostId, "Agent Shutdown", std::string(message));
  Error err = client.Events.Create(e).err;
  if (err) log::Println("could not send shutdown event:", err);
  return err;
}

}  // namespace zt::checkin
