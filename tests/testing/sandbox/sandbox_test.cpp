// The sandbox program as the demo uses it: it tells how to reach it, serves the real agent (which
// registers the cluster's instances and reports the scripted status changes), refuses requests
// without its token, masks secrets in what it prints, and stops cleanly on a signal, leaving no
// process behind.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>

#include "testing/agentproc/agent_process.h"
#include "testing/peers/process.h"
#include "testing/poll/eventually.h"

namespace {

using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using zt::testing::AgentProcess;
using zt::testing::ReadFile;
using Args = std::vector<std::string>;

// What the sandbox wrote to its agent file, split as the demo splits it.
struct AgentSettings {
  Args env;      // NAME=value
  Args options;  // --name=value
  std::string value(const std::string& prefix) const {
    for (const auto& list : {env, options})
      for (const auto& e : list)
        if (e.starts_with(prefix)) return e.substr(prefix.size());
    return "";
  }
};

// One HTTP request on a fresh connection; the status line of the answer.
std::string statusLine(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[512];
    for (ssize_t n; got.find("\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return got.substr(0, got.find("\r\n"));
}

class SandboxTest : public ::testing::Test {
 protected:
  // Children that the sandbox leaves behind become ours, so that the tests can see them.
  static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("sandbox").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("agent").c_str(), 0700), 0);
  }

  std::unique_ptr<AgentProcess> startSandbox(const Args& args) {
    return std::make_unique<AgentProcess>(zt::peers::TestSetting("ZT_SANDBOX_PROGRAM"), args, Args{}, dir_.File("sandbox"));
  }

  // Starts the sandbox with a one-second script step and waits for its agent file.
  std::unique_ptr<AgentProcess> startReadySandbox() {
    auto sandbox = startSandbox({"-agent-file=" + agentFile(), "-step=1s"});
    EXPECT_TRUE(zt::testing::Eventually([&] { return !ReadFile(agentFile()).empty(); }))
        << sandbox->Stderr();
    return sandbox;
  }

  AgentSettings settings() {
    AgentSettings s;
    std::istringstream in(ReadFile(agentFile()));
    for (std::string line; std::getline(in, line);)
      (line.starts_with("--") ? s.options : s.env).push_back(line);
    return s;
  }

  // Stops the sandbox with `sig` and checks that it ends in order, with no child left over.
  void stop(AgentProcess& sandbox, int sig) {
    sandbox.Signal(sig);
    EXPECT_EQ(sandbox.Wait(), 0) << sandbox.Stderr();
    EXPECT_THAT(sandbox.Stdout(), EndsWith("sandbox: stopped\n"));
    EXPECT_EQ(sandbox.Stderr(), "");
    EXPECT_EQ(access(agentFile().c_str(), F_OK), -1) << "the agent file is removed";
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child was left behind";
    EXPECT_EQ(errno, ECHILD);
  }

  std::string agentFile() const { return dir_.File("agent.settings"); }

  zt::peers::TempDir dir_;
};

TEST_F(SandboxTest, ServesTheAgentAndStopsOnTerminate) {
  auto sandbox = startReadySandbox();
  const AgentSettings s = settings();
  const std::string token = s.value("ZT_API_TOKEN="), awsSecret = s.value("AWS_SECRET_ACCESS_KEY=");
  ASSERT_EQ(token.size(), 32u);
  ASSERT_FALSE(awsSecret.empty());
  EXPECT_EQ(s.value("--host-id="), "42");
  EXPECT_EQ(s.value("AWS_REGION="), "us-east-1");
  const std::string apiUri = s.value("--api-uri=");
  ASSERT_THAT(apiUri, ContainsRegex("^http://127\\.0\\.0\\.1:[0-9]+/api$"));
  const int apiPort = std::stoi(apiUri.substr(17));

  for (const std::string auth : {"", "Authorization: Bearer wrong\r\n"}) {
    EXPECT_EQ(statusLine(apiPort, "GET /api/v2/hosts?host=42 HTTP/1.1\r\nHost: x\r\n" + auth +
                                      "Connection: close\r\n\r\n"),
              "HTTP/1.1 401 Unauthorized")
        << auth;
  }

  Args options = s.options;
  options.insert(options.end(), {"--log-type=stderr", "--poll-interval=1s",
                                 "--lock-dir=" + dir_.File("agent/lock")});
  AgentProcess agent(zt::peers::TestSetting("ZT_AGENT_PROGRAM"), options, s.env, dir_.File("agent"));
  const auto printed = [&](const std::string& text) {
    return sandbox->Stdout().find(text) != std::string::npos;
  };
  EXPECT_TRUE(zt::testing::Eventually([&] {
    return printed("service <- register ") && printed("  prod-1: new, id ") &&
           printed("service <- event \"DocumentDB cluster status changed\" (info) for host 42");
  })) << sandbox->Stdout()
      << agent.Stderr();
  agent.Signal(SIGTERM);
  EXPECT_EQ(agent.Wait(), 0);

  stop(*sandbox, SIGTERM);
  const std::string out = sandbox->Stdout();
  EXPECT_THAT(out, HasSubstr("sandbox:   AWS_SECRET_ACCESS_KEY=****\n"));
  EXPECT_THAT(out, HasSubstr("sandbox:   ZT_API_TOKEN=****\n"));
  EXPECT_THAT(out, HasSubstr("GET /api/v2/hosts: refused, missing or wrong API token\n"));
  EXPECT_THAT(out, HasSubstr("check-in of zt-docdb-control "));
  EXPECT_THAT(out, Not(HasSubstr(token)));
  EXPECT_THAT(out, Not(HasSubstr(awsSecret)));
  EXPECT_THAT(out, Not(ContainsRegex("(pass|sslKey)=[^*]"))) << "credential values are masked";
}

TEST_F(SandboxTest, StopsOnInterruptAndHangup) {
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    auto sandbox = startReadySandbox();
    stop(*sandbox, sig);
  }
}

TEST_F(SandboxTest, RefusesBadOptions) {
  const Args cases[] = {{},
                        {"-agent-file=" + agentFile(), "-step=0s"},
                        {"-bogus"},
                        {"-agent-file=" + agentFile(), "extra"}};
  for (const Args& args : cases) {
    auto sandbox = startSandbox(args);
    EXPECT_EQ(sandbox->Wait(), 2);
    EXPECT_THAT(sandbox->Stderr(), HasSubstr("usage: sandbox -agent-file=FILE"));
  }
}

}  // namespace
