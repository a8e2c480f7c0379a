#include "platform/aws/web_identity_credentials.h"

#include "platform/aws/xml_reader.h"
#include "platform/os/os.h"

namespace zt::aws {

WebIdentityCredentials::WebIdentityCredentials(std::string tokenFile, std::string roleArn,
                                               std::string sessionName,
                                               std::shared_ptr<ServiceClient> sts)
    : tokenFile_(std::move(tokenFile)),
      roleArn_(std::move(roleArn)),
      sessionName_(std::move(sessionName)),
      sts_(std::move(sts)) {}

Result<Credentials> WebIdentityCredentials::Retrieve() {
  auto [token, readErr] = os::ReadFile(tokenFile_);
  if (readErr) {
    return {{}, Error("web identity: cannot read the token: " + readErr.message())};
  }
  auto [resp, err] = sts_->CallQuery(
      "AssumeRoleWithWebIdentity", "2011-06-15",
      {{"RoleArn", roleArn_}, {"RoleSessionName", sessionName_}, {"WebIdentityToken", token}});
  if (err) return {{}, Error("web identity: " + err.message())};
  XmlReader r;
  auto [result, loadErr] = r.Load(resp.body, "AssumeRoleWithWebIdentity");
  if (loadErr) return {{}, Error("web identity: " + loadErr.message())};
  pugi::xml_node c = result.child("Credentials");
  Credentials creds{
      r.Text(c, "AccessKeyId").value_or(""), r.Text(c, "SecretAccessKey").value_or(""),
      r.Text(c, "SessionToken").value_or(""), r.Time(c, "Expiration"), "web identity"};
  if (r.error()) return {{}, Error("web identity: " + r.error().message())};
  if (creds.accessKeyId.empty() || creds.secretAccessKey.empty()) {
    return {{}, Error("web identity: STS reply without credentials")};
  }
  return {std::move(creds), {}};
}

}  // namespace zt::aws
