/*
 * Builds a host tag from each AWS tag of the cluster, puts its "key=value" text through validTag
 * and sends the accepted ones as one payload. Without a tags queue the AWS call is not made at
 * all.
 */
#include "agent/cluster/tags.h"

#include <re2/re2.h>

#include <vector>

#include "log/log.h"

namespace zt::agent {

bool validTag(std::string_view keyEqualsValue) {
  // The "=value" part is optional, so "env" alone passes; the text built by sendClusterTags has a
  // "=" in it, so a tag with an empty value ("env=") fails.
  static const RE2 pattern("^[0-9A-Za-z.,:_#-]+(?:=[0-9A-Za-z.,:_#-]+)??$");
  return RE2::PartialMatch(keyEqualsValue, pattern);
}

void sendClusterTags(clusterMonitor& m, const aws::DBCluster& cluster) {
  if (!m.tagsCh) return;
  auto [listed, err] = m.service->ListTagsForResource({cluster.DBClusterArn.value_or("")});
  if (err) {
    m.state->Error("");
    log::Warnf("Failed to list DocumentDB cluster tags: {}", err.message());
    return;
  }
  std::vector<apiclient::Tag> additions;
  int skipped = 0;
  for (const aws::Tag& tag : listed.TagList) {
    apiclient::Tag t{tag.Key.value_or(""), tag.Value.value_or("")};
    const std::string text = t.Key + "=" + t.Value;
    if (validTag(text)) {
      additions.push_back(std::move(t));
    } else {
      log::Warnf("tag {} skipped", text);
      skipped++;
    }
  }
  if (skipped > 0) log::Printf("Total tag(s) skipped: {}", skipped);
  m.tagsCh->send(apiclient::TagsPayload{std::move(additions), std::nullopt});
}

}  // namespace zt::agent
