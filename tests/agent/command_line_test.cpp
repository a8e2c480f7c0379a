// Runs the program as a child process, as a supervisor or a user would, and checks its exit
// statuses and outputs for the command line, the environment and configuration files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/agentproc/agent_process.h"
#include "testing/peers/process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

// Runs the real program once per case and compares its exit status, stdout and stderr with the
// expected text. Start launches it with just the given arguments and environment, waits for its
// end and returns an Outcome; File supplies configuration files from the fixture's temporary
// directory. Failing starts must leave stdout empty and write a FATAL line, while informational
// options must exit with 0 and leave stderr empty. The JSON option names and the full help page
// are compared exactly, so adding an option or changing a default means updating the expectations
// here as well.
struct Outcome {
  int status;  // exit status, or -1 when the program did not exit
  std::string out, err;
};

// GoogleTest builds a new fixture for each test, so files are not shared between tests. The cases
// within one test do share the directory, so their files need different names.
class CommandLineTest : public ::testing::Test {
 protected:
  // Returns the path of the written file, ready to be put after --config-file=.
  std::string File(const std::string& name, const std::string& content) {
    return tmp_.Write(name, content);
  }

  // Runs the program with the arguments and no environment but `env`. The default configuration
  // files are left as they are: this machine has none.
  Outcome Start(const Args& args, const Args& env = {}) {
    zt::testing::AgentProcess p(zt::peers::TestSetting("ZT_AGENT_PROGRAM"), args, env, dir_);
    // The outputs are collected only after the program has ended, so that they are complete.
    const int status = p.Wait();
    return {status, p.Stdout(), p.Stderr()};
  }

  zt::peers::TempDir tmp_;
  // Must stay declared after tmp_: members are initialized in declaration order, and this one
  // reads tmp_.
  const std::string dir_ = tmp_.Path();
};

// The one FATAL line that a failed start ends with.
std::string FatalLine(const std::string& message) {
  // The message is inserted as a regular expression, not as literal text. Callers therefore escape
  // dots that must match exactly, and may use patterns such as .* where the wording is left open.
  // The time and the process id vary from run to run, so only their form is checked.
  return R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[FATAL\] pid\[[0-9]+\] )" +
         message + "\n$";
}

TEST_F(CommandLineTest, RequiredOptionsAndParseErrors) {
  // Valid JSON of the wrong kind, while the empty file is no JSON at all; the two must give
  // different messages.
  const std::string notObject = File("array.conf", "[1]");
  const std::string empty = File("empty.conf", "");
  // The token is present but the host ID is not. Had the size been accepted, the run would have
  // ended with the host-id message instead, so "parse error" shows that the value itself stopped
  // it.
  const std::string huge = File("huge.conf", R"({"log-max-size": 1000000, "api-token": "t"})");
  // The number and the boolean are written as JSON strings, which must be converted like
  // command-line text. The file alone supplies the token and the host ID, so getting past those
  // checks proves that it was read.
  const std::string ids =
      File("ids.conf",
           R"({"host-id": "7", "api-token": "t", "fetch-config": "false", "log-type": "x"})");
  struct Case {
    Args args;
    Args env;
    // 3 stands for a missing API token and 1 for the other failures in this table.
    int status;
    std::string stderrRegex;
  };
  // Settings that pass the command line stop at the first check after it, the log output.
  const std::string accepted = FatalLine("illegal value for --log-type:x");
  // No output type is called x, so a run whose settings are accepted ends here instead of going on
  // to start the agent. The status is 1, as for many option errors, so it is the message that
  // tells them apart.
  const Args stop = {"--fetch-config=false", "--log-type=x"};
  // The token is checked before the host ID: with neither given the status is 3, with only the
  // token it is 1. A host ID of 0 counts as not given, and 0x2a shows that hexadecimal is
  // accepted. An empty --api-token= on the command line still beats the token from the
  // environment, hence 3 again. With --config-file-strict=false an unreadable file is passed over,
  // and the run gets as far as the missing token, which turns status 1 into 3.
  const std::vector<Case> cases = {
      {{}, {}, 3, FatalLine("api-token flag required\\.")},
      {{"--host-id=7"}, {}, 3, FatalLine("api-token flag required\\.")},
      {{"--api-token=t"}, {}, 1, FatalLine("host-id flag required\\.")},
      {{"--api-token=t", "--host-id=0"}, {}, 1, FatalLine("host-id flag required\\.")},
      {{"--api-token", "t", "-host-id", "0x2a", stop[0], stop[1]}, {}, 1, accepted},
      {stop, {"ZT_API_TOKEN=t", "ZT_HOST_ID=42"}, 1, accepted},
      {{"--config-file=" + ids}, {}, 1, accepted},
      {{"--api-token="},
       {"ZT_API_TOKEN=t", "ZT_HOST_ID=1"},
       3,
       FatalLine("api-token flag required\\.")},
      {{"--nope"}, {}, 1, FatalLine("flag provided but not defined: -nope")},
      {{"--host-id"}, {}, 1, FatalLine("flag needs an argument: -host-id")},
      {{"--host-id=-1"}, {}, 1, FatalLine("invalid value \"-1\" for flag -host-id: parse error")},
      {{"--log-level=99999999999999999999"},
       {},
       1,
       FatalLine("invalid value \"99999999999999999999\" for flag -log-level: value out of range")},
      {{"--aggr-uri=,"}, {}, 1, FatalLine("invalid value \",\" for flag -aggr-uri: empty list")},
      {{"--dry-run=maybe"},
       {},
       1,
       FatalLine("invalid boolean value \"maybe\" for -dry-run: parse error")},
      {{"---x"}, {}, 1, FatalLine("bad flag syntax: ---x")},
      // Parsing fails before the informational options are answered.
      {{"--version", "--nope"}, {}, 1, FatalLine("flag provided but not defined: -nope")},
      {{"--config-file=" + dir_ + "/missing.conf"},
       {},
       1,
       FatalLine("open " + dir_ + "/missing\\.conf: no such file or directory")},
      {{"--config-file=" + dir_ + "/missing.conf", "--config-file-strict=false"},
       {},
       3,
       FatalLine("api-token flag required\\.")},
      // A file that opens but cannot be read fails like one that does not open.
      {{"--config-file=" + dir_}, {}, 1, FatalLine("read " + dir_ + ": is a directory")},
      {{"--config-file=" + dir_, "--config-file-strict=false"},
       {},
       3,
       FatalLine("api-token flag required\\.")},
      {{"--config-file=" + notObject}, {}, 1, FatalLine(notObject + ": not a JSON object")},
      {{"--config-file=" + empty}, {}, 1, FatalLine(empty + ": parse error at line 1, .*")},
      {{"--config-file=" + huge}, {}, 1, FatalLine("parse error")},
      // Bad environment values are dropped; entries that are no option are ignored.
      {{"--api-token=t"},
       {"ZT_HOST_ID=x", "ZT_NO_SUCH=1", "ZT_"},
       1,
       FatalLine("host-id flag required\\.")},
      // Options after the first non-option are ignored.
      {{"--api-token=t", "run", "--host-id=1"}, {}, 1, FatalLine("host-id flag required\\.")},
  };
  for (const auto& c : cases) {
    // The cases have no names, so a failure is identified by its arguments and environment.
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env));
    const Outcome r = Start(c.args, c.env);
    EXPECT_EQ(r.status, c.status);
    // MatchesRegex has to match the whole of stderr, so output before the FATAL line fails the
    // case too.
    EXPECT_THAT(r.err, MatchesRegex(c.stderrRegex));
    EXPECT_EQ(r.out, "");
  }
}

// No case here supplies a token or a host ID, so a status of 0 also proves that these options are
// answered before the required settings are checked.
TEST_F(CommandLineTest, InformationalOptionsExitWithZero) {
  // An informational option can come from a file or the environment just as from the command line.
  const std::string versionConf = File("v.conf", R"({"version": true})");
  struct Case {
    Args args;
    Args env;
    std::string stdoutRegex;
  };
  const std::string version = "^zt-docdb-control version [0-9]+\\.[0-9]+\\.[0-9]+\n$";
  // Two words without blanks, then either 40 hexadecimal digits or the word unknown, so that a
  // build without a revision passes too.
  const std::string buildVersion = "^[^ ]+ [^ ]+ ([0-9a-f]{40}|unknown)\n$";
  // Only the heading is fixed here, and .* takes the rest of the page; the full text is compared
  // in the --help-secret test.
  const std::string page = "^zt-docdb-control is Zentrova's DocumentDB control agent\\.\n\n\n.*";
  // Where a case gives two options, one of them wins: the version over the build version, JSON
  // over the plain page, and the page over the license text.
  const std::vector<Case> cases = {
      {{"--version"}, {}, version},
      {{}, {"ZT_VERSION=true"}, version},
      {{"--config-file=" + versionConf}, {}, version},
      {{"--build-version"}, {}, buildVersion},
      {{"--version", "--build-version"}, {}, version},
      {{"--help"}, {}, page},
      {{"-h"}, {}, page},
      {{"--help-json", "--help"}, {}, "^\\{\"name\":\"zt-docdb-control\",.*\\}\n$"},
      {{"--license"}, {}, "^zt-docdb-control is part of the Zentrova .*\n$"},
      {{"--help-secret", "--license"}, {}, page},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " " + ::testing::PrintToString(c.env));
    const Outcome r = Start(c.args, c.env);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, MatchesRegex(c.stdoutRegex));
    // Anything logged on the way to the answer would show up here.
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CommandLineTest, HelpLeavesOutHiddenOptions) {
  const Outcome r = Start({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_THAT(r.out, StartsWith("zt-docdb-control is Zentrova's DocumentDB control agent.\n\n\n"
                                "  -aggr-bin-proto=\"true\"       Use the binary protocol when "
                                "sending to zt-aggregator\n"));
  // The '=' in "-h=" is needed: a bare "-h" would also match -help and -host-id, which belong on
  // the page.
  for (const char* hidden :
       {"-h=", "-build-version", "-license", "-help-secret", "-fetch-config", "-profiling",
        "-pid-dir", "-override-os-certs", "-skip-certs", "-dry-run"}) {
    // The search covers the whole page, so the help text of a public option must not mention a
    // hidden one either.
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr(hidden))) << hidden;
  }
  // The long form stays listed although its short form -h is hidden. The newline and the indent
  // tie the match to the start of an entry.
  EXPECT_THAT(r.out, HasSubstr("\n  -help=\"false\""));
}

TEST_F(CommandLineTest, HelpJsonDescribesThePublicOptions) {
  const Outcome r = Start({"--help-json"});
  ASSERT_EQ(r.status, 0);
  // ordered_json keeps the keys as the program wrote them. Plain nlohmann::json sorts them, and
  // the checks of key order below would then fail. Output that is not JSON makes parse throw,
  // which fails the test.
  const auto doc = nlohmann::ordered_json::parse(r.out);
  EXPECT_EQ(doc["name"], "zt-docdb-control");
  EXPECT_EQ(doc["synopsis"], "Zentrova's DocumentDB control agent.\n");
  std::vector<std::string> keys, names;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"name", "version", "synopsis", "buildVersion", "options"}));
  for (const auto& o : doc["options"]) {
    // Collected in output order, so the comparison below checks the alphabetical order as well as
    // the selection; options hidden from the plain help page are absent here too.
    names.push_back(o["name"]);
    EXPECT_FALSE(o.contains("scope"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"aggr-bin-proto",
                                             "aggr-uri",
                                             "api-token",
                                             "api-uri",
                                             "config-file",
                                             "config-file-strict",
                                             "enable-cloud-tags",
                                             "help",
                                             "help-json",
                                             "host-id",
                                             "lock-dir",
                                             "log-dir",
                                             "log-level",
                                             "log-max-backups",
                                             "log-max-size",
                                             "log-type",
                                             "parameter-store-prefix",
                                             "poll-interval",
                                             "proxy-uri",
                                             "run-dir",
                                             "version"}));
  // Index 12, counted from 0, is log-level in the list above; a new option that sorts before it
  // shifts the index. dump() writes the compact form in the kept order, so the order of the three
  // fields counts as well. Defaults are strings even for numbers, hence "4" in quotes.
  EXPECT_EQ(doc["options"][12].dump(),
            R"j({"name":"log-level","description":"Logging level (DISABLED, FATAL, ... DEBUG)",)j"
            R"("default":"4"})");
}

// The full page lists every option with its default and help text, and the current values with
// the token masked.
TEST_F(CommandLineTest, HelpSecretShowsEveryOption) {
  // The settings come from both the command line and the environment, and must change the second
  // table only: host-id is "0" among the defaults and "9" as current value, log-level "4" and then
  // "6". The interval is printed in normal form, so 90s comes back as 1m30s.
  const Outcome r = Start({"--help-secret", "--api-token=s3cr3t", "--host-id=9"},
                          {"ZT_LOG_LEVEL=6", "ZT_POLL_INTERVAL=90s"});
  ASSERT_EQ(r.status, 0);
  // Every blank and line break in this raw string counts. The help text follows on the same line
  // if the option and its default leave room, and otherwise moves to the next line: the 28
  // characters of the -run-dir entry just fit with one blank after them, the 30 of -lock-dir do
  // not. {RUNDIR} is printed as it stands in both tables, not replaced by the run directory.
  EXPECT_EQ(r.out, R"(zt-docdb-control is Zentrova's DocumentDB control agent.


  -aggr-bin-proto="true"       Use the binary protocol when sending to zt-aggregator
  -aggr-uri="{RUNDIR}/zt-aggregator/ipc.gob,127.0.0.1:8034"
                               The URI of the Zentrova zt-aggregator agent
  -api-token=""                The token to use for API communications
  -api-uri="https://api.zentrova.io/api"
                               The URI of the Zentrova API
  -build-version="false"       Show build version and exit
  -config-file="/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf"
                               Read configuration from this array of files
  -config-file-strict="true"   Return an error if any of config-file files don't exist or can't be read from
  -dry-run="false"             If enabled, writes to the API are muted
  -enable-cloud-tags="false"   Enable fetching tags from AWS automatically
  -fetch-config="true"         Fetch configuration from, and report it to, the API
  -h="false"                   Show this usage message
  -help="false"                Show this usage message
  -help-json="false"           Show this usage message as JSON
  -help-secret="false"         Print all configuration options
  -host-id="0"                 Perform work related to this host ID
  -license="false"             Print the usage terms of this program
  -lock-dir="/var/lock/zentrova"
                               Directory where this program will write its lock file
  -log-dir="/var/log/zentrova/"
                               Directory where this program will write its log (for --log-type=file)
  -log-level="4"               Logging level (DISABLED, FATAL, ... DEBUG)
  -log-max-backups="5"         Max. number of logs to keep (0=infinite)
  -log-max-size="50"           Max. size (in MB) for the log; zero to disable rotation
  -log-type="file"             Output type for logging (file|syslog|stderr)
  -override-os-certs="false"   Use embedded CA certificates instead of the ones supplied by the OS
  -parameter-store-prefix=""   Parameter store prefixes comma separated
  -pid-dir="/var/run"          Directory where this program will write its PID file
  -poll-interval="1m0s"        Synchronization time interval before triggering another DBCluster state fetching
  -profiling=""                pprof profiling: <type>/<interval>, e.g. cpu/30s
  -proxy-uri=""                The URI for a http, https or socks5 proxy
  -run-dir="/var/run/zentrova" Base run directory for Zentrova's agents
  -skip-certs="false"          Make TLS accept any certificate presented by the server and any host name in that certificate
  -version="false"             Show version and exit

  Flag                         Current value
--------------------------------------------
  -aggr-bin-proto              "true"
  -aggr-uri                    "{RUNDIR}/zt-aggregator/ipc.gob,127.0.0.1:8034"
  -api-token                   "<sensitive>"
  -api-uri                     "https://api.zentrova.io/api"
  -build-version               "false"
  -config-file                 "/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf"
  -config-file-strict          "true"
  -dry-run                     "false"
  -enable-cloud-tags           "false"
  -fetch-config                "true"
  -h                           "false"
  -help                        "false"
  -help-json                   "false"
  -help-secret                 "true"
  -host-id                     "9"
  -license                     "false"
  -lock-dir                    "/var/lock/zentrova"
  -log-dir                     "/var/log/zentrova/"
  -log-level                   "6"
  -log-max-backups             "5"
  -log-max-size                "50"
  -log-type                    "file"
  -override-os-certs           "false"
  -parameter-store-prefix      ""
  -pid-dir                     "/var/run"
  -poll-interval               "1m30s"
  -profiling                   ""
  -proxy-uri                   ""
  -run-dir                     "/var/run/zentrova"
  -skip-certs                  "false"
  -version                     "false"
)");
}

}  // namespace
