/*
 * Adapts the AWS layer's client to ParameterStoreClient, translating between absent optionals on
 * the AWS side and empty strings on the other.
 */
#include "config/ssm_parameter_store.h"

namespace zt::config {

Result<std::optional<GetParametersByPathOutput>> SsmParameterStore::GetParametersByPath(
    const std::string& path, bool withDecryption, const std::string& nextToken) {
  aws::GetParametersByPathInput in{path, withDecryption, std::nullopt};
  // The first page is asked for with no token at all, which is not the same as an empty one.
  if (!nextToken.empty()) in.NextToken = nextToken;
  auto [out, err] = ssm_->GetParametersByPath(in);
  if (err) return {std::nullopt, err};
  GetParametersByPathOutput page;
  for (const aws::Parameter& p : out.Parameters) {
    // An absent name becomes empty, and readParameterStore then passes over it as shorter than the
    // path.
    page.Parameters.push_back({p.Name.value_or(""), p.Value.value_or("")});
  }
  page.NextToken = out.NextToken.value_or("");
  return {std::move(page), {}};
}

Result<std::unique_ptr<ParameterStoreClient>> NewParameterStoreClient() {
  auto [ssm, err] = aws::NewSsmClient();
  if (err) return {nullptr, err};
  return {std::make_unique<SsmParameterStore>(std::move(ssm)), {}};
}

}  // namespace zt::config
