// Reading options from the Parameter Store page by page, through the whole client: the first line
// of the input is the comma-separated list of paths, each further line one reply of the service
// (a JSON page, or "<status> <body>" for a reply with another status than 200).
// Invariant: within one path no page token is asked for twice, however the tokens come back.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "check.h"
#include "config/ssm_parameter_store.h"
#include "platform/aws/http_sender.h"
#include "platform/aws/service_client.h"
#include "platform/text/text.h"

namespace {

using namespace zt;
using fuzz::Check;

// Answers each request with the next scripted reply; no reply left is a transport failure.
class ScriptedSender : public aws::HttpSender {
 public:
  explicit ScriptedSender(std::vector<std::string_view> replies) : replies_(std::move(replies)) {}

  Result<aws::Response> Send(const aws::Request& req) override {
    const auto body = nlohmann::json::parse(req.body);
    const std::string token = body.value("NextToken", "");
    if (token.empty()) tokens_.clear();  // the first page of a path
    Check(tokens_.insert(token).second, "no page token of a path is asked for twice");
    if (next_ == replies_.size()) return {{}, Error("no reply left")};
    std::string_view reply = replies_[next_++];
    int status = 200;
    if (reply.size() >= 4 && reply[3] == ' ' &&
        reply.substr(0, 3).find_first_not_of("0123456789") == std::string_view::npos) {
      status = std::stoi(std::string(reply.substr(0, 3)));
      reply.remove_prefix(4);
    }
    return {aws::Response{status, {}, std::string(reply)}, {}};
  }

 private:
  const std::vector<std::string_view> replies_;
  std::size_t next_ = 0;
  std::set<std::string> tokens_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> lines = text::Split(fuzz::Text(data, size), '\n');
  if (lines.empty()) return 0;
  const std::string prefixes(lines.front());
  lines.erase(lines.begin());

  aws::ServiceConfig cfg;
  cfg.signingName = "ssm";
  cfg.region = "us-east-1";
  cfg.endpoint = {"https", "ssm.us-east-1.amazonaws.com", "/"};
  cfg.sender = std::make_shared<ScriptedSender>(std::move(lines));
  cfg.retry.maxAttempts = 1;
  config::SsmParameterStore store(
      std::make_unique<aws::SsmClient>(std::make_shared<aws::ServiceClient>(std::move(cfg))));
  std::ignore = config::readParameterStore(store, prefixes);  // an error is one outcome
  return 0;
}
