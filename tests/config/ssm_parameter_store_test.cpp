// The configuration set reading its options from the Parameter Store through the real client and
// the local stand-in: in process (the source word) and through the program itself.
#include "config/ssm_parameter_store.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "tests/platform/aws/standin_fixture.h"

namespace zt::config {
namespace {

using nlohmann::json;

class SsmParameterStoreTest : public aws::StandInTest {
 protected:
  void SetUp() override {
    aws::StandInTest::SetUp();
    aws.Command(
        {{"op", "state"},
         {"parameters",
          {{{"Name", "/zt/agent/log-level"}, {"Value", "6"}},
           {{"Name", "/zt/agent/api-token"}, {"Value", "from-ssm"}, {"Type", "SecureString"}},
           {{"Name", "/zt/agent/deeper/log-level"}, {"Value", "1"}},
           {{"Name", "/zt/global/log-level"}, {"Value", "2"}},
           {{"Name", "/zt/global/poll-interval"}, {"Value", "90s"}}}}});
  }
};

TEST_F(SsmParameterStoreTest, FillsOptionsWithSourceAwsps) {
  config::Config c;
  c.Name = "zt-test";
  c.EnvPrefix = "ZT_AWS_PARAMETER_STORE_TEST";
  c.Init();
  int64_t logLevel = 4;
  std::string token, poll;
  c.Flags().IntVar(&logLevel, "log-level", 4, "level");
  c.Flags().StringVar(&token, "api-token", "", "token");
  c.Flags().StringVar(&poll, "poll-interval", "60s", "poll");
  c.newParameterStoreClient = [this]() -> Result<std::unique_ptr<config::ParameterStoreClient>> {
    auto [ssm, err] = aws::NewSsmClient(Options({{"AWS_REGION", "eu-west-1"}}));
    if (err) return {nullptr, err};
    return {std::make_unique<SsmParameterStore>(std::move(ssm)), {}};
  };
  // log-level is 6 under /zt/agent and 2 under /zt/global, poll-interval exists only under the
  // second prefix, and api-token is given both here and in the store, where the command line must
  // win.
  ASSERT_FALSE(c.Parse({"--config-file=", "--parameter-store-prefix=/zt/agent,/zt/global",
                        "--api-token=from-cmdline"}));
  config::CurrentOptions cur = c.CurrentConfig();
  EXPECT_EQ(cur["log-level"]->Value, "6");
  EXPECT_EQ(cur["log-level"]->Source, "awsps") << "the first prefix wins";
  EXPECT_EQ(cur["poll-interval"]->Value, "90s");
  EXPECT_EQ(cur["poll-interval"]->Source, "awsps");
  EXPECT_EQ(cur["api-token"]->Value, "from-cmdline");
  EXPECT_EQ(cur["api-token"]->Source, "args");
  // One request goes out for each prefix, in the order given. The comparison is exact, so it also
  // shows that a first request has no token field at all, not an empty one.
  json log = aws.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["json"], json({{"Path", "/zt/agent/"}, {"WithDecryption", true}}));
  EXPECT_EQ(log[1]["json"], json({{"Path", "/zt/global/"}, {"WithDecryption", true}}));
}

TEST_F(SsmParameterStoreTest, CallErrorsStopTheParse) {
  config::Config c;
  c.Name = "zt-test";
  c.EnvPrefix = "ZT_AWS_PARAMETER_STORE_TEST";
  c.Init();
  c.newParameterStoreClient = [this]() -> Result<std::unique_ptr<config::ParameterStoreClient>> {
    // Only the secret key differs from a working set-up. The client is still built, and the
    // failure comes with the first call, as the operation name at the start of the message shows.
    auto [ssm, err] = aws::NewSsmClient(
        Options({{"AWS_REGION", "eu-west-1"}, {"AWS_SECRET_ACCESS_KEY", "not-the-secret"}}));
    if (err) return {nullptr, err};
    return {std::make_unique<SsmParameterStore>(std::move(ssm)), {}};
  };
  Error err = c.Parse({"--config-file=", "--parameter-store-prefix=/zt/agent"});
  EXPECT_TRUE(err.message().starts_with("GetParametersByPath: InvalidSignatureException: "))
      << err.message();
  // The error text may reach logs, so the key must not appear in it.
  EXPECT_EQ(err.message().find("not-the-secret"), std::string::npos);
}

// Runs the program with this environment and arguments; returns its standard output and status.
std::pair<std::string, int> RunProgram(const std::vector<std::string>& env,
                                       const std::vector<std::string>& args) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child the pipe's writing end becomes standard output, and the reading end, which only
  // the parent uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string agent = peers::TestSetting("ZT_AGENT_PROGRAM");
  // Both arrays borrow the characters of strings that live until this function returns, and both
  // must end with a null pointer, as posix_spawn is given no lengths.
  std::vector<char*> argv{const_cast<char*>(agent.c_str())}, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, agent.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own writing end before it reads; while that stays open, read never
  // reports the end and the loop below would hang.
  close(out[1]);
  EXPECT_EQ(rc, 0);
  std::string text;
  char buf[4096];
  // The output is drained before waitpid, since a child with more text than the pipe holds would
  // block on writing and never exit.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status, so -1 stands for it and cannot be mistaken for a
  // real one, which is 0 to 255.
  return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST_F(SsmParameterStoreTest, TheProgramReadsItsOptionsFromTheStandIn) {
  // The program sees only the variables listed here and inherits none from the test, so endpoint,
  // region and keys must all be given.
  auto [page, status] = RunProgram(
      {"AWS_ENDPOINT_URL_SSM=" + aws.Url(), "AWS_REGION=eu-west-1",
       std::string("AWS_ACCESS_KEY_ID=") + kKey, std::string("AWS_SECRET_ACCESS_KEY=") + kSecret,
       "AWS_EC2_METADATA_DISABLED=true", "HOME=/nonexistent"},
      {"--config-file=", "--parameter-store-prefix=/zt/agent", "--help"});
  EXPECT_EQ(status, 0);
  // The help page lists current values, so "6" here proves that the store was read before the page
  // was printed.
  EXPECT_NE(page.find("\n  -log-level                   \"6\"\n"), std::string::npos) << page;
  EXPECT_EQ(aws.Requests().size(), 1u);
}

}  // namespace
}  // namespace zt::config
