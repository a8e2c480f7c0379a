/*
 * Obtains temporary role credentials by calling STS and reading the XML reply. StsClient builds
 * the client, whose signer is passed in apart from the session so that the caller decides what
 * signs the calls. FetchRoleCredentials does the call, the parsing and the checks for whichever
 * action it is given; AssumeRoleCredentials merely keeps a ready-made query and passes it on at
 * every Retrieve.
 */
#include "platform/aws/sts_credentials.h"

#include "platform/aws/endpoint.h"
#include "platform/aws/xml_reader.h"

namespace zt::aws {

Result<std::shared_ptr<ServiceClient>> StsClient(const Session& s,
                                                 std::shared_ptr<CredentialsProvider> signer) {
  auto [ep, err] = ResolveEndpoint(s.env, "STS", "sts", s.region);
  if (err) return {nullptr, err};
  return {std::make_shared<ServiceClient>(
              ServiceConfig{"sts", s.region, ep, std::move(signer), s.sender, s.retry, s.now}),
          {}};
}

std::string RoleSessionName(const Session& s, const std::string& given) {
  if (!given.empty()) return given;
  // A session without a clock falls back to the system clock. At 1700000000 seconds after the
  // epoch the name is "zt-aws-1700000000"; two names made within the same second are equal.
  const auto now = s.now ? s.now() : std::chrono::system_clock::now();
  return "zt-aws-" +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

Result<Credentials> FetchRoleCredentials(ServiceClient& sts, const std::string& action,
                                         const QueryParams& params, const std::string& source) {
  auto [resp, err] = sts.CallQuery(action, "2011-06-15", params);
  if (err) return {{}, Error(source + ": " + err.message())};
  // Nodes point into this reader, and the reader needs resp.body, so both stay in scope until the
  // fields are copied into creds.
  XmlReader r;
  auto [result, loadErr] = r.Load(resp.body, action);
  if (loadErr) return {{}, Error(source + ": " + loadErr.message())};
  // A missing result or Credentials element gives the none node; the reads below then find nothing
  // and the check for empty keys reports it.
  XmlNode c = result.Child("Credentials");
  Credentials creds{r.Text(c, "AccessKeyId").value_or(""),
                    r.Text(c, "SecretAccessKey").value_or(""),
                    r.Text(c, "SessionToken").value_or(""), r.Time(c, "Expiration"), source};
  // Has to follow the reads: a malformed Expiration looks merely absent in creds and shows up as
  // an error here alone.
  if (r.error()) return {{}, Error(source + ": " + r.error().message())};
  if (creds.accessKeyId.empty() || creds.secretAccessKey.empty()) {
    return {{}, Error(source + ": STS reply without credentials")};
  }
  return {std::move(creds), {}};
}

namespace {

QueryParams AssumeRoleQuery(const AssumeRoleParams& role) {
  QueryParams params{{"RoleArn", role.roleArn}, {"RoleSessionName", role.sessionName}};
  // An empty external ID is left out of the query, not sent as an empty parameter.
  if (!role.externalId.empty()) params.emplace_back("ExternalId", role.externalId);
  if (role.durationSeconds) {
    params.emplace_back("DurationSeconds", std::to_string(*role.durationSeconds));
  }
  return params;
}

}  // namespace

// The query is built once from role, so role need not outlive the constructor.
AssumeRoleCredentials::AssumeRoleCredentials(const AssumeRoleParams& role,
                                             std::shared_ptr<ServiceClient> sts, std::string source)
    : params_(AssumeRoleQuery(role)), sts_(std::move(sts)), source_(std::move(source)) {}

Result<Credentials> AssumeRoleCredentials::Retrieve() {
  return FetchRoleCredentials(*sts_, "AssumeRole", params_, source_);
}

}  // namespace zt::aws
