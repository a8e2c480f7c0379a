#include "agent/startup.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/cluster/cluster.h"
#include "agent/command_line.h"
#include "agent/version.h"
#include "checkin/checkin.h"
#include "checkin/launch.h"
#include "common/aggregator/send_to_aggregator.h"
#include "common/exit.h"
#include "common/filenames/filenames.h"
#include "core/polytick/polytick.h"
#include "core/signals/signals.h"
#include "eventreporter/eventreporter.h"
#include "log/log.h"
#include "platform/http/url.h"
#include "platform/os/program.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/cpu.h"
#include "platform/runtime/task.h"
#include "prof/prof.h"
#include "sendstuff/send_vars.h"
#include "shutdown/handler.h"
#include "sys/locking/locking.h"
#include "sys/metrics/self_metrics.h"
#include "tags/syncer.h"
#include "xnet/net_setup.h"

namespace zt::agent {
namespace {

using runtime::Unit;

// "<agent>_<host id>": the syslog tag and the lock file name.
std::string agentTag() { return fmt::format("{}_{}", kAgentName, settings().hostId); }

// A number that parsed but does not fit where it is used, in the option parser's words.
[[noreturn]] void rangeFatal(std::string_view option, std::int64_t value) {
  log::Fatalf("invalid value \"{}\" for flag -{}: value out of range", value, option);
}

void chooseLogOutput() {
  const Settings& s = settings();
  Error err;
  if (s.logType == "file") {
    constexpr std::int64_t kMB = 1'000'000;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (s.logMaxSize > kMax / kMB || s.logMaxSize < kMin / kMB)
      rangeFatal("log-max-size", s.logMaxSize);
    if (!std::in_range<int>(s.logMaxBackups)) rangeFatal("log-max-backups", s.logMaxBackups);
    // The directory and the name joined with one separator, as a cleaned path.
    const std::string name = agentTag() + ".log";
    err = log::UseLogfile(s.logDir.empty() ? name : common::CleanPath(s.logDir + "/" + name),
                          log::logfile::Options{.MaxSize = s.logMaxSize * kMB,
                                                .MaxBackups = static_cast<int>(s.logMaxBackups),
                                                .CaptureStderr = true,
                                                .CaptureStdout = true});
  } else if (s.logType == "syslog") {
    err = log::UseSyslog(agentTag());
  } else if (s.logType != "stderr") {
    log::Fatal("illegal value for --log-type:", s.logType);
  }
  if (err) log::Fatal(err);
}

}  // namespace

bool IsSupervisorChild() {
  const char* v = getenv("__ZT_SUPERVISOR");
  static const bool child = v && *v;
  static std::once_flag logged;
  std::call_once(logged, [] { log::Debugf("IsSupervisorChild {}", child); });
  return child;
}

std::shared_ptr<apiclient::Client> prepareProcess() {
  const Settings& s = settings();
  if (Error err = runtime::UseOneCpu()) log::Warnln(err);

  apiclient::BaseURI = s.apiUri;
  std::shared_ptr<apiclient::Client> client = apiclient::NewClient(s.apiToken);
  client->SetReadOnly(s.dryRun);

  if (Error err = xnet::NetSetup(s.proxyUri, s.overrideOsCerts, s.skipCerts)) {
    common::Fatalln(4, "bad proxy:", err);
  }
  if (s.fetchConfig) {
    auto fetched = client->Agents.GetConfig(s.hostId, kAgentName);
    if (fetched.err) common::Fatalln(7, "failed to get config from the API:", fetched.err);
    if (fetched.value) configSet().SetMultipleWithSource("api", *fetched.value);
  }
  chooseLogOutput();
  // SetLevel clamps into 0..7; narrowing first keeps a huge 64-bit value from wrapping.
  log::SetLevel(static_cast<int>(std::clamp<std::int64_t>(s.logLevel, -1, 8)));
  static const log::Logger logger{};
  client->SetLog(&logger);
  return client;
}

void reportConfig(apiclient::Client& client, std::uint64_t hostId) {
  std::map<std::string, apiclient::ConfigElem> elems;
  for (const auto& [name, opt] : configSet().CurrentConfig()) {
    // A URL's password (a proxy's, say) is masked as well.
    elems[name] =
        apiclient::ConfigElem{.Value = opt->Sensitive ? "secret" : http::Redacted(opt->Value),
                              .Source = opt->Source,
                              .Sensitive = opt->Sensitive};
  }
  if (Error err = client.Agents.ReportConfig(hostId, kAgentName, elems).err) {
    log::Warnf("can't report config to API: {}", err.message());
  }
}

void Run() {
  configInit();
  std::shared_ptr<apiclient::Client> client = prepareProcess();
  const Settings& s = settings();

  if (!IsSupervisorChild()) {
    if (Error err = sys::locking::LockProcess(s.lockDir, agentTag())) {
      // Only a lock held by another process means another copy; anything else is a fault here.
      if (err.errnum() != EWOULDBLOCK) log::Fatalln("cannot take the process lock:", err);
      fputs("another instance appears to be running\n", stderr);
      log::ExitProcess(5);
    }
  }

  auto samples = std::make_shared<aggregator::Samples>(400);
  auto events = std::make_shared<runtime::Chan<apiclient::Event>>(40);
  auto vars = std::make_shared<runtime::Chan<apiclient::StringMap>>(10);
  std::shared_ptr<tags::SourceQueue> tagsCh;  // set below when cloud tags are on
  std::shared_ptr<polytick::Ticker> oneSec =
      polytick::New(std::chrono::seconds(1), std::chrono::seconds(1));
  log::Printf("{} version {} starting, sending to {}", kAgentName, Version(),
              text::FormatList(s.aggrUri.items()));

  // Holds a token whenever the aggregator sender is not running.
  auto sendToAggrExited = std::make_shared<runtime::Chan<int>>(1);
  sendToAggrExited->send(1);

  // tagsCh is read when the clean-up runs: it is set before the cluster monitor starts, and the
  // clean-up closes it only after every subscriber (the monitor among them) has finished.
  auto tagsRef = std::make_shared<std::atomic<std::shared_ptr<tags::SourceQueue>>>();
  shutdown::CleanupHandler cleanup = [oneSec, samples, sendToAggrExited, tagsRef](
                                         int, shutdown::CleanupState& state) {
    // A helper program (a credential_process) would hold its task up to its own time limit and
    // outlive the agent in its own process group: it ends now.
    os::StopPrograms();
    state.Set([oneSec] { return oneSec->String(); });
    oneSec->Stop();
    oneSec->FinishCh().recv();
    samples->close();  // no producer is left: they all ended with the ticker
    state.Set([] { return std::string("sendToAggrExited"); });
    sendToAggrExited->recv();
    if (std::shared_ptr<tags::SourceQueue> q = tagsRef->load()) q->close();
    return true;
  };
  runtime::Go("signals", [client, cleanup, hostId = s.hostId] {
    shutdown::HandleStandardSignals(client, hostId, kAgentName, std::string(Version()), cleanup);
  });
  // From here on a signal stops the agent in order: wait until the signal task listens.
  signals::Listening().recv();

  if (s.fetchConfig) reportConfig(*client, s.hostId);

  if (!s.profiling.empty()) {
    runtime::Go("Profile", [client, hostId = s.hostId, option = s.profiling] {
      log::Println(prof::Profile(*client, hostId, kAgentName, option));
    });
  }

  checkin::Setup(kAgentName, Version(), BuildVersion(), client);
  checkin::Send(s.hostId);
  checkin::SendStartupEvent(*client, s.hostId, kAgentName, Version());

  const std::vector<std::string> aggrUris =
      common::ReplacePathPartSlice(s.aggrUri.items(), "{RUNDIR}", s.runDir);

  // Every task's check-in entry and subscription are made as it is launched, before it starts,
  // so that the ticker's finish waits for every task started.
  checkin::Launch("SendLoop", {.ticker = oneSec.get()},
                  [key = s.apiToken, hostId = s.hostId](checkin::Task& t) {
                    checkin::SendLoop(key, hostId, t.ticks->C());
                  });
  checkin::Launch("GetMissedMultiticks",
                  {.checkin = "sys.GetMissedMultiticks", .ticker = oneSec.get(), .dry = true},
                  [samples, oneSec, hostId = s.hostId](checkin::Task&) {
                    sys::GetMissedMultiticks(*samples, hostId, kAgentName, {oneSec});
                  });
  checkin::Launch("GetApiTraffic", {.checkin = "GetApiTraffic", .ticker = oneSec.get()},
                  [samples, hostId = s.hostId](checkin::Task& t) {
                    sys::GetApiTraffic(*samples, hostId, kAgentName, t.ticks->C(), *t.state);
                  });
  checkin::Launch("SendEvents", {.checkin = "SendEvents", .ticker = oneSec.get()},
                  [client, events](checkin::Task& t) {
                    eventreporter::ReportEvents(
                        [client](apiclient::Event& e) { return client->Events.Create(e); }, *events,
                        t.ticks->C(), std::chrono::seconds(3600), nullptr);
                  });
  // No ticks until a batch of variables changes something.
  checkin::Launch(
      "SendVarsToAPI",
      {.checkin = std::string(sendstuff::kTaskName), .ticker = oneSec.get(), .period = 0},
      [client, vars, hostId = s.hostId](checkin::Task& t) {
        sendstuff::SendVarsToAPI(*vars, *client, hostId, *t.state, *t.ticks, false);
      });
  if (s.enableCloudTags) {
    auto syncer = tags::NewSyncer(s.hostId, *oneSec, client, tags::SyncMode::kMerge);
    tagsCh = syncer->AddSource("CloudTags");
    tagsRef->store(tagsCh);
  }
  std::ignore = sendToAggrExited->recv();  // the sender puts it back when it exits
  runtime::Go("SendToAggregator", [aggrUris, bin = s.aggrBinProto, samples, sendToAggrExited] {
    common::SendToAggregator(aggrUris, bin, kAgentName, *samples, sendToAggrExited.get());
  });
  runtime::Go(agent::kMonitorTaskName, [=, hostId = s.hostId, poll = s.pollInterval] {
    RunClusterMonitor(oneSec, events, vars, tagsCh, client, hostId, poll,
                      std::make_shared<aws::awsDocdbResolver>());
  });

  runtime::Chan<Unit> forever(0);
  forever.recv();
  Panic("the start-up's wait ended");
}

}  // namespace zt::agent
