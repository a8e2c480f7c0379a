// The cluster monitor's task driven by hand-made ticks, and a whole cycle over the real AWS layer
// whose log is searched for credentials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "agent/cluster/cluster.h"
#include "core/signals/signals.h"
#include "fixture.h"
#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"
#include "testing/logcapture/log_capture.h"

namespace zt::agent::test {
namespace {

using namespace std::chrono_literals;

// Generous: a sanitizer build on a loaded machine is slow.
constexpr auto kPatience = 60s;

// Exercises the cluster monitor in two ways. DrivenMonitor runs RunClusterMonitor as a task of its
// own: a test sends ticks by hand, waits until the recorded calls and the check-in word show the
// effect, and then waits for the done channel and the SIGINT that mark the end of the loop. The
// credentials test instead runs one cycle in its own thread, with the real AWS resolver pointed at
// a local server, and searches the captured log. Signals and check-in entries belong to the whole
// process, so a test that ends a loop must also take its signal, or the next one would receive it.
bool eventually(const std::function<bool()>& cond) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Select gives the index of the case that was ready, so 0 means that ch delivered. When the timer
// comes first the result is nullopt, and a missing signal fails a comparison instead of hanging
// the test.
template <class T>
std::optional<T> recvWithin(runtime::Chan<T>& ch) {
  runtime::Timer limit(kPatience);
  std::optional<T> v;
  std::optional<runtime::Time> t;
  return runtime::Select(runtime::Recv(ch, v), runtime::Recv(limit.C(), t)) == 0 ? v : std::nullopt;
}

// The signals the process sent itself; the signal loop exists once per process.
runtime::Chan<int>& interrupts() {
  // The channel is created on the first call and never freed, because the signal loop goes on
  // using it after a test has ended. The wait on Listening() comes before the return since an
  // unhandled SIGINT would terminate the test process.
  static runtime::Chan<int>* ch = [] {
    auto* c = new runtime::Chan<int>(8);
    runtime::Go("signal-loop",
                [c] { signals::HandleStandardSignals([c](int sig) { c->send(sig); }); });
    signals::Listening().recv();
    return c;
  }();
  return *ch;
}

// The placeholder lets a failed comparison show that the monitor has no entry at all, as opposed
// to a wrong word.
std::string monitorWord() {
  for (const auto& e : checkin::Entries()) {
    if (e.Name == kMonitorTaskName) return e.Status;
  }
  return "(none)";
}

// A harness whose monitor runs as its task over a ticker driven by hand.
struct DrivenMonitor {
  // Returns once the monitor has fetched its hosts, and so takes ticks.
  explicit DrivenMonitor(std::chrono::nanoseconds pollInterval) {
    // The signal loop has to run before the monitor does, because the end of the monitor's loop
    // interrupts the process.
    interrupts();
    // The task reaches the harness and ticker through this, so a test must see done closed before
    // the object goes away. The task holds its own reference to done, which keeps the channel
    // alive while close() finishes.
    runtime::Go(kMonitorTaskName, [this, pollInterval, done = done] {
      RunClusterMonitor(ticker, h.m.events, h.m.vars, h.m.tagsCh, h.svc.client, kClusterId,
                        pollInterval, h.resolver);
      done->close();
    });
    // Two service requests mark the end of the start. This is an EXPECT because the ASSERT macros
    // return from the function and cannot be used in a constructor.
    EXPECT_TRUE(eventually([&] { return h.svc.Calls().size() == 2; }));
  }

  // Tick n carries the time of n seconds, so intervals are tested on made-up time and no test has
  // to sleep through them.
  void tick() { source->send(runtime::Time(std::chrono::seconds(++ticks))); }
  // Counts DocumentDB calls, not cycles: a complete cycle here adds three.
  std::size_t cycles() { return h.docdb->Calls().size(); }

  Harness h{"driven"};
  std::shared_ptr<runtime::Chan<runtime::Time>> source =
      std::make_shared<runtime::Chan<runtime::Time>>(0);
  // Built from source, which must therefore stay declared above it.
  std::shared_ptr<polytick::Ticker> ticker = polytick::detail::NewDriven(source);
  std::shared_ptr<runtime::Chan<runtime::Unit>> done =
      std::make_shared<runtime::Chan<runtime::Unit>>(0);
  int ticks = 0;
};

// The first tick runs a cycle at once; with 3s the next is due at 1 + 3 = 4. The other rows fit an
// interval cut to whole seconds: 1500ms behaves like 1s and runs on every tick, while 500ms
// becomes 0 and runs none.
TEST(MonitorTaskTest, CyclesFollowThePollIntervalUntilTheTickerStops) {
  struct Row {
    std::chrono::nanoseconds interval;
    std::vector<int> cycleTicks;  // of ticks 1 to 4, those that run a cycle
  } rows[] = {{3s, {1, 4}}, {1500ms, {1, 2, 3, 4}}, {500ms, {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.interval.count());
    DrivenMonitor d(r.interval);
    // Every cycle makes one DescribeDBClusters and, on a ready cluster with no instances,
    // ListTagsForResource and DescribeDBInstances.
    std::size_t want = 0;
    for (int t = 1; t <= 4; t++) {
      d.tick();
      if (std::find(r.cycleTicks.begin(), r.cycleTicks.end(), t) == r.cycleTicks.end()) continue;
      want += 3;
      // The last call is recorded while the cycle is still under way, so the check-in word is
      // awaited as well. For the 3s row want is 3 after tick 1 and 6 after tick 4.
      ASSERT_TRUE(eventually([&] { return d.cycles() == want && monitorWord() == "OK"; }))
          << "tick " << t;
    }
    d.ticker->Stop();
    ASSERT_TRUE(eventually([&] { return d.done->try_recv().closed; }));
    // Taking the signal here also leaves the shared channel empty for the next row.
    EXPECT_EQ(recvWithin(interrupts()), SIGINT) << "the driver interrupts when its loop ends";
    EXPECT_TRUE(d.ticker->FinishCh().try_recv().closed) << "unsubscribed";
    // Read after the task has ended, when no further cycle can add calls; this also catches a
    // cycle run on a tick that should have been skipped.
    EXPECT_EQ(d.cycles(), want);
    EXPECT_EQ(monitorWord(), "ExitedOK");
  }
}

TEST(MonitorTaskTest, AnErrorEndsTheLoopAndInterruptsTheProcess) {
  testing::LogCapture log;
  DrivenMonitor d(1s);
  // Removed only after the start has succeeded, so the failure falls into the first cycle.
  d.h.svc.SetCredentials(kClusterId, json());
  d.tick();
  EXPECT_EQ(recvWithin(interrupts()), SIGINT);
  ASSERT_TRUE(eventually([&] { return d.done->try_recv().closed; }));
  EXPECT_FALSE(d.ticker->IsSubscribed(kMonitorTaskName));
  EXPECT_EQ(monitorWord(), "Exited") << "after Error";
  // The capture began before the monitor, so start, failed cycle and exit together may log just
  // this one line.
  EXPECT_THAT(log.Lines(),
              ::testing::ElementsAre(::testing::EndsWith(
                  "Failed to fetch credentials for DocumentDB cluster host 17: <nil>")));
  d.ticker->Stop();
}

// The AWS side of the scan below: DocumentDB answers in the API's XML, and the request headers.
service::Reply awsAnswer(const service::Request& req) {
  const std::string ns = R"( xmlns="http://rds.amazonaws.com/doc/2014-10-31/")";
  auto reply = [&](const std::string& action, const std::string& inner) {
    return service::Reply{.headers = {{"Content-Type", "text/xml"}},
                          .body = "<" + action + "Response" + ns + "><" + action + "Result>" +
                                  inner + "</" + action + "Result></" + action + "Response>"};
  };
  auto instance = [](const std::string& id) {
    return "<DBInstance><DBClusterIdentifier>docdb-1</DBClusterIdentifier><DBInstanceArn>"
           "arn:aws:rds:eu-west-1:123456789012:db:" + id +
           "</DBInstanceArn><DBInstanceIdentifier>" + id +
           "</DBInstanceIdentifier><DBInstanceStatus>available</DBInstanceStatus><Endpoint>"
           "<Address>" +
           id + ".example</Address><Port>27017</Port></Endpoint></DBInstance>";
  };
  // The AWS query protocol names the action in the form body, not in the path, so the body decides
  // the answer. A request that matches neither action gets the tag list.
  if (req.body.find("Action=DescribeDBClusters") != std::string::npos) {
    return reply("DescribeDBClusters",
                 std::string("<DBClusters><DBCluster><DBClusterIdentifier>docdb-1"
                             "</DBClusterIdentifier><DBClusterArn>") +
                     kClusterArn +
                     "</DBClusterArn><Status>available</Status><MasterUsername>admin"
                     "</MasterUsername></DBCluster></DBClusters>");
  }
  if (req.body.find("Action=DescribeDBInstances") != std::string::npos) {
    return reply("DescribeDBInstances", "<DBInstances>" + instance("docdb-1-a") +
                                            instance("docdb-1-b") + "</DBInstances>");
  }
  return reply("ListTagsForResource",
               "<TagList><Tag><Key>env</Key><Value>prod</Value></Tag></TagList>");
}

TEST(MonitorSecretsTest, NoCredentialValueInTheLogOfAFullCycle) {
  const std::string apiToken = "api-S3cr3t-token";
  const std::string dbPass = "db-S3cr3t-pass";
  const std::string sslKey = "ssl-S3cr3t-key";
  const std::string awsSecret = "aws-S3cr3t-access";
  const std::string awsSession = "aws-S3cr3t-session";

  service::Server aws;
  ASSERT_FALSE(aws.Start());
  aws.Handle(awsAnswer);
  testing::LogCapture log(7);
  Harness h("secrets");
  // The fixture's client carries the token "tok"; this one carries the token that the scan looks
  // for.
  h.m.hosts = std::make_shared<apiHostsClient>(apiclient::NewClient(apiToken, 10s));
  aws::SessionOptions awsOptions;
  // The endpoint setting sends the calls to the local server. The last two entries keep the AWS
  // layer from looking for credentials in instance metadata or in the user's home directory.
  awsOptions.env = aws::Environment({{"AWS_ACCESS_KEY_ID", "AKIDSCAN"},
                                     {"AWS_SECRET_ACCESS_KEY", awsSecret},
                                     {"AWS_SESSION_TOKEN", awsSession},
                                     {"AWS_ENDPOINT_URL_DOCDB", aws.Url()},
                                     {"AWS_EC2_METADATA_DISABLED", "true"},
                                     {"HOME", "/nonexistent"}});
  h.m.resolver = std::make_shared<aws::awsDocdbResolver>(awsOptions);
  h.svc.SetCredentials(kClusterId, {{"arn", kClusterArn},
                                    {"user", "admin"},
                                    {"pass", dbPass},
                                    {"sslEnabled", "true"},
                                    {"sslKey", sslKey}});
  // docdb-1-b is known with stale credentials; docdb-1-a is new.
  h.svc.AddInstanceHost(31, KeyOf("docdb-1-b"), "docdb-1-b", {{"user", "admin"}, {"pass", "old"}});

  ASSERT_TRUE(h.Cycle());
  EXPECT_EQ(h.words->Take(), std::vector<std::string>{"OK"});
  // These two checks show that the secrets really went through the cycle; without them a log free
  // of secrets would prove little. Id 100 is the first one the service gives out, here to
  // docdb-1-a.
  EXPECT_EQ(h.svc.Credentials(31)["pass"], dbPass) << "propagated";
  EXPECT_EQ(h.svc.Credentials(100)["sslKey"], sslKey) << "registered with seeded credentials";
  const auto awsRequests = aws.Requests();
  // One request each for the cluster, its tags and its instances. The access key id is expected in
  // the header and is not among the values searched for, unlike the session token.
  ASSERT_EQ(awsRequests.size(), 3u);
  for (const service::Request& r : awsRequests) {
    EXPECT_THAT(r.Header("Authorization").value_or(""),
                ::testing::HasSubstr("Credential=AKIDSCAN/"));
    EXPECT_EQ(r.Header("X-Amz-Security-Token"), awsSession);
  }

  const auto lines = log.Lines();
  // A debug line and the propagation message must be present, so the search below cannot pass on
  // an empty or less detailed log.
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("[DEBUG]")));
  EXPECT_THAT(lines,
              ::testing::Contains(::testing::HasSubstr("Successfully updated common credentials")));
  for (const std::string& line : lines) {
    for (const std::string& secret : {apiToken, dbPass, sslKey, awsSecret, awsSession}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace zt::agent::test
