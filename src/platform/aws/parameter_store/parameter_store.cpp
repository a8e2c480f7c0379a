/*
 * Adapts the SSM client to the configuration set's interface, one page a call: absent optional
 * fields become empty text, and the caller passes a page's NextToken back to get the following
 * page.
 */
#include "platform/aws/parameter_store/parameter_store.h"

namespace zt::aws {

Result<std::optional<config::GetParametersByPathOutput>> ParameterStore::GetParametersByPath(
    const std::string& path, bool withDecryption, const std::string& nextToken) {
  GetParametersByPathInput in{path, withDecryption, std::nullopt};
  // Empty text means no token on this side, whereas the SSM input leaves the field unset.
  if (!nextToken.empty()) in.NextToken = nextToken;
  auto [out, err] = ssm_->GetParametersByPath(in);
  if (err) return {std::nullopt, err};
  config::GetParametersByPathOutput page;
  for (const Parameter& p : out.Parameters) {
    page.Parameters.push_back({p.Name.value_or(""), p.Value.value_or("")});
  }
  page.NextToken = out.NextToken.value_or("");
  return {std::move(page), {}};
}

Result<std::unique_ptr<config::ParameterStoreClient>> NewParameterStoreClient() {
  auto [ssm, err] = NewSsmClient();
  if (err) return {nullptr, err};
  return {std::make_unique<ParameterStore>(std::move(ssm)), {}};
}

}  // namespace zt::aws
