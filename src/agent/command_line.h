// The agent's command line: its identity, its options on the process's configuration set, and
// configInit, the first step of the start-up, which fills and checks them.
//
// After configInit has returned, the option values are read from settings() directly; only the
// configuration fetched from the service may still fill options that no local source has set.
// The configuration set and the settings are process-wide and live until the process ends.
// Not thread-safe: they are written by the start-up before any other task starts, read after.
#pragma once

#include <cstdint>
#include <string>

#include "config/config.h"
#include "config/string_slice.h"
#include "platform/text/text.h"

namespace zt::agent {

// The agent's name: also its name in API calls, lock file, log file and syslog tag.
inline constexpr char kAgentName[] = "zt-docdb-control";

// The holders of the agent's options; the defaults are set when the options are registered.
struct Settings {
  uint64_t hostId{};
  config::StringSlice aggrUri;
  bool aggrBinProto{};
  std::string proxyUri;
  std::string apiUri;
  bool overrideOsCerts{};
  bool skipCerts{};
  std::string apiToken;  // a secret
  bool license{};
  std::string logDir;
  std::string logType;  // "file", "syslog" or "stderr"
  int64_t logLevel{};
  int64_t logMaxSize{};  // in units of 1,000,000 bytes
  int64_t logMaxBackups{};
  std::string profiling;
  bool fetchConfig{};
  std::string lockDir;
  std::string pidDir;
  std::string runDir;
  bool dryRun{};
  text::Duration pollInterval{};
  bool enableCloudTags{};
  bool helpSecret{};
};

// The process's configuration set.
config::Config& configSet();
// The process's option values.
Settings& settings();

// Declares the agent's options on the configuration set and parses every source. Answers
// --help-secret and --license (status 0). Ends the process with a FATAL line when parsing fails
// (status 1), the API token is empty (status 3) or the host id is 0 (status 1). Called once.
void configInit();

}  // namespace zt::agent
