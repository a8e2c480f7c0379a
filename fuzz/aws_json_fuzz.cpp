// The JSON replies of AWS: Parameter Store pages (JSON 1.1 protocol), the JSON error bodies, and
// the credential documents of the container endpoint, the instance metadata service and a
// credential_process.
// Invariants: a Parameter Store reply's error never quotes the reply (parameter values may be
// secrets); credentials read without an error have both keys.
#include <string>

#include "check.h"
#include "platform/aws/api_error.h"
#include "platform/aws/credentials_json.h"
#include "platform/aws/ssm_reply.h"

namespace {

// A secret that inputs may carry: no reply error may show it.
constexpr std::string_view kSecret = "SECRET-7f3a";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zt::aws;
  using zt::fuzz::Check;
  const std::string_view json = zt::fuzz::Text(data, size);
  const bool planted = json.find(kSecret) != std::string_view::npos;

  if (auto [out, err] = ParseGetParametersByPath(json); err) {
    Check(!planted || err.message().find(kSecret) == std::string::npos,
          "a Parameter Store reply error never quotes the reply");
  }

  for (auto parse : {ParseCredentialsJson, ParseProcessCredentialsJson}) {
    if (auto [creds, err] = parse(json, "fuzz"); !err) {
      Check(!creds.accessKeyId.empty() && !creds.secretAccessKey.empty(),
            "credentials have both keys");
    }
  }

  const Response resp{400, {{"X-Amzn-ErrorType", "Fallback:http://x"}}, std::string(json)};
  const ApiError e = ParseJsonError(resp);
  Check(e.Text().find("status code: 400") != std::string::npos, "an error text names its status");
  return 0;
}
