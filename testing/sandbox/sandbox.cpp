#include "testing/sandbox/sandbox.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <ctime>

#include "core/uuid/uuid.h"
#include "platform/error/error.h"
#include "platform/runtime/task.h"
#include "platform/text/text.h"

namespace zt::testing {
namespace {

constexpr char kAccessKeyId[] = "AKIASANDBOX";
constexpr char kRegion[] = "us-east-1";

}  // namespace

Sandbox::Sandbox(runtime::Duration step, std::FILE* out)
    : out_(out), step_(step), token_(uuid::Rand()), awsSecret_(uuid::Rand(20)) {
  aws_.Command({{"op", "keys"}, {"keys", {{kAccessKeyId, awsSecret_}}}});
  // Set before Start, because a server without a handler answers 200 "{}" to everything, and an
  // early request would skip the token check.
  service_.Handle([this](const service::Request& r) { return answer(r); });
  if (Error err = service_.Start()) Panic("service stand-in: " + err.message());
  const std::string state = script_.Start();
  const std::string intro = fmt::format(
      "sandbox: the monitoring service stand-in listens on {}/api; it knows host {} \"vm\" and "
      "below it the DocumentDB cluster host {} \"prod\", whose docdb credentials hold the "
      "cluster's ARN, user, pass, sslEnabled and sslKey\n"
      "sandbox: the AWS stand-in listens on {}; its cluster takes a scripted step every {}\n",
      service_.Url(), kParentHostId, kClusterHostId, aws_.Url(), text::FormatDuration(step_));
  std::fwrite(intro.data(), 1, intro.size(), out_);
  Print("script", {state});
  runtime::Go("cluster-script", [this] { play(); });
}

Sandbox::~Sandbox() {
  stop_.close();
  // Without this wait the task could still use script_ while the members are destroyed. service_
  // is declared after inventory_ and printer_, so it stops before the members its handler uses go
  // away.
  std::ignore = done_.recv();  // closed: the script's task has ended
}

void Sandbox::play() {
  runtime::Ticker ticker(step_);
  for (;;) {
    std::optional<runtime::Unit> stop;
    std::optional<runtime::Time> tick;
    // Waiting on both channels lets the close of stop_ (index 0) end the task without sitting out
    // a long step.
    if (runtime::Select(runtime::Recv(stop_, stop), runtime::Recv(ticker.C(), tick)) == 0) break;
    Print("script", {script_.Next()});
  }
  done_.close();
}

service::Reply Sandbox::answer(const service::Request& r) {
  // A missing header compares unequal too. A refused request reaches neither inventory_ nor
  // printer_, so it leaves no trace in what they remember.
  if (r.Header("Authorization") != "Bearer " + token_) {
    Print("service <-", {r.method + " " + r.path + ": refused, missing or wrong API token"});
    return {.status = 401, .body = R"({"message":"missing or wrong API token"})"};
  }
  service::Reply reply = inventory_.Answer(r);
  Print("service <-", printer_.Describe(r, reply));
  return reply;
}

std::vector<std::string> Sandbox::AgentSettings(bool masked) const {
  const auto secret = [masked](const std::string& value) {
    return masked ? std::string("****") : value;
  };
  return {"AWS_ENDPOINT_URL_DOCDB=" + aws_.Url(),
          std::string("AWS_ACCESS_KEY_ID=") + kAccessKeyId,
          "AWS_SECRET_ACCESS_KEY=" + secret(awsSecret_),
          std::string("AWS_REGION=") + kRegion,
          "AWS_EC2_METADATA_DISABLED=true",
          "ZT_API_TOKEN=" + secret(token_),
          "--api-uri=" + service_.Url() + "/api",
          "--host-id=" + std::to_string(kClusterHostId)};
}

void Sandbox::Print(std::string_view who, const std::vector<std::string>& lines) {
  const std::string prefix =
      fmt::format("sandbox {:%H:%M:%S} ", fmt::localtime(std::time(nullptr)));
  std::string block;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Later lines get blanks in place of `who`, six for "script", so the texts align.
    block +=
        prefix + (i == 0 ? std::string(who) : std::string(who.size(), ' ')) + " " + lines[i] + "\n";
  }
  // A single write per block keeps lines from concurrent tasks from mixing.
  std::fwrite(block.data(), 1, block.size(), out_);
  std::fflush(out_);
}

}  // namespace zt::testing
