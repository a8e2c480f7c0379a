/*
 * Describes the program to the configuration set, binds each option to a field of the settings and
 * checks the parsed result. configInit drives it: identity and sources first, then Init, the
 * hidden names and the options, and only then Parse, which fills the bound fields. Both the set
 * and the settings are function-local statics, so the bound addresses stay valid for values
 * applied after the start.
 */
#include "agent/command_line.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "agent/version.h"
#include "common/exit.h"
#include "config/ssm_parameter_store.h"
#include "config/usage.h"
#include "log/log.h"

namespace zt::agent {
namespace {

using namespace std::chrono_literals;

constexpr char kLicense[] =
    "zt-docdb-control is part of the Zentrova database monitoring service.\n"
    "Copyright (c) Zentrova. All rights reserved.\n"
    "You may run this program only to monitor your own systems with the Zentrova service, under\n"
    "the terms of your Zentrova service agreement. You may not sell, sublicense or redistribute\n"
    "it, and it comes without warranty of any kind beyond what that agreement grants.";

void registerOptions(config::Config& c, Settings& s) {
  flag::FlagSet& f = c.Flags();
  f.UintVar(&s.hostId, "host-id", 0, "Perform work related to this host ID");
  // The default list goes in before the option is bound, since Var takes no default of its own.
  // "{RUNDIR}" is replaced later with the value of run-dir, so the default gives
  // /var/run/zentrova/zt-aggregator/ipc.gob.
  s.aggrUri = config::StringSlice({"{RUNDIR}/zt-aggregator/ipc.gob", "127.0.0.1:8034"});
  f.Var(s.aggrUri, "aggr-uri", "The URI of the Zentrova zt-aggregator agent");
  f.BoolVar(&s.aggrBinProto, "aggr-bin-proto", true,
            "Use the binary protocol when sending to zt-aggregator");
  f.StringVar(&s.proxyUri, "proxy-uri", "", "The URI for a http, https or socks5 proxy");
  f.StringVar(&s.apiUri, "api-uri", "https://api.zentrova.io/api", "The URI of the Zentrova API");
  f.BoolVar(&s.overrideOsCerts, "override-os-certs", false,
            "Use embedded CA certificates instead of the ones supplied by the OS");
  f.BoolVar(&s.skipCerts, "skip-certs", false,
            "Make TLS accept any certificate presented by the server and any host name in that "
            "certificate");
  f.StringVar(&s.apiToken, "api-token", "", "The token to use for API communications");
  f.BoolVar(&s.license, "license", false, "Print the usage terms of this program");
  f.StringVar(&s.logDir, "log-dir", "/var/log/zentrova/",
              "Directory where this program will write its log (for --log-type=file)");
  f.StringVar(&s.logType, "log-type", "file", "Output type for logging (file|syslog|stderr)");
  f.IntVar(&s.logLevel, "log-level", log::kInfo,
           fmt::format("Logging level ({}, {}, ... {})", log::ToString(log::kDisabled),
                       log::ToString(log::kFatal), log::ToString(log::kDebug)));
  // The default of 50 becomes a limit of 50,000,000 bytes when the log file is opened; a value
  // whose product would not fit 64 bits ends the process there.
  f.IntVar(&s.logMaxSize, "log-max-size", 50,
           "Max. size (in MB) for the log; zero to disable rotation");
  f.IntVar(&s.logMaxBackups, "log-max-backups", 5, "Max. number of logs to keep (0=infinite)");
  f.StringVar(&s.profiling, "profiling", "", "pprof profiling: <type>/<interval>, e.g. cpu/30s");
  f.BoolVar(&s.fetchConfig, "fetch-config", true,
            "Fetch configuration from, and report it to, the API");
  f.StringVar(&s.lockDir, "lock-dir", "/var/lock/zentrova",
              "Directory where this program will write its lock file");
  f.StringVar(&s.pidDir, "pid-dir", "/var/run",
              "Directory where this program will write its PID file");
  f.StringVar(&s.runDir, "run-dir", "/var/run/zentrova",
              "Base run directory for Zentrova's agents");
  // Reaches the API client as its read-only mode: requests other than GET and HEAD are answered
  // with a made-up 200, so the fetch of the configuration still takes place.
  f.BoolVar(&s.dryRun, "dry-run", false, "If enabled, writes to the API are muted");
  f.DurationVar(&s.pollInterval, "poll-interval", 60s,
                "Synchronization time interval before triggering another DBCluster state fetching");
  f.BoolVar(&s.enableCloudTags, "enable-cloud-tags", false,
            "Enable fetching tags from AWS automatically");
  f.BoolVar(&s.helpSecret, "help-secret", false, "Print all configuration options");
  // Makes reportConfig send the word "secret" in place of the token.
  c.MarkSensitive("api-token");
}

}  // namespace

config::Config& configSet() {
  static config::Config c;
  return c;
}

Settings& settings() {
  static Settings s;
  return s;
}

void configInit() {
  Settings& s = settings();
  config::Config& c = configSet();
  c.Name = kAgentName;
  c.Version = Version();
  c.BuildVersion = BuildVersion();
  c.Synopsis = "Zentrova's DocumentDB control agent.\n";
  c.ConfigFile = "/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf";
  c.EnvPrefix = "ZT";
  c.ParameterStorePrefix = "";
  c.newParameterStoreClient = config::NewParameterStoreClient;
  c.Init();
  // Being listed here does not keep an option from working: registerOptions declares these like
  // the rest.
  for (const char* name : {"license", "help-secret", "fetch-config", "profiling", "pid-dir",
                           "override-os-certs", "skip-certs", "dry-run"}) {
    c.hidden.push_back(name);
  }
  registerOptions(c, s);

  if (Error err = c.Parse()) log::Fatal(err.message());
  // Both informational options are answered before the token and host id are checked, so they work
  // without either, but after Parse, so a parsing error still comes first.
  if (s.helpSecret) {
    config::Usage(c, true);
    std::exit(0);
  }
  if (s.license) {
    std::printf("%s\n", kLicense);
    std::fflush(stdout);
    std::exit(0);
  }
  // The token is tested first, so with both options missing the exit status is 3. A host id of 0
  // counts as not given, since it is the option's default.
  if (s.apiToken.empty()) common::Fatalln(3, "api-token flag required.");
  if (s.hostId == 0) log::Fatal("host-id flag required.");
}

}  // namespace zt::agent
