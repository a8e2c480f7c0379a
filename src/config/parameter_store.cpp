/*
 * Collects options from the Parameter Store, path by path and page by page. The token in a reply
 * asks for the next page, and a name already in the map keeps its first value.
 */
#include "config/parameter_store.h"

#include <set>
#include <string_view>

#include "platform/text/text.h"

namespace zt::config {

Result<std::map<std::string, std::string>> readParameterStore(ParameterStoreClient& client,
                                                              const std::string& prefixes) {
  Result<std::map<std::string, std::string>> out;
  if (prefixes.empty()) return out;
  for (const std::string_view piece : text::Split(prefixes, ',')) {
    std::string path(piece);
    if (!path.ends_with('/')) path += '/';
    std::string token;
    std::set<std::string> seen;  // the tokens of this path's pages so far
    for (;;) {
      auto [reply, err] = client.GetParametersByPath(path, true, token);
      if (err) {
        out.err = err;
        return out;
      }
      if (!reply) {
        out.err = Error("unexpected EOF");
        return out;
      }
      for (const Parameter& p : reply->Parameters) {
        // With "/app" closed to "/app/", the name "/app/log-level" yields "log-level"; a name no
        // longer than the path has nothing left to name an option.
        if (p.Name.size() <= path.size()) continue;
        const std::string name = p.Name.starts_with(path) ? p.Name.substr(path.size()) : p.Name;
        out.value.try_emplace(name, p.Value);
      }
      // A reply that repeats the token just sent ends the path, as an empty token does.
      if (reply->NextToken.empty() || reply->NextToken == token) break;
      // A service whose tokens go round in a circle would be asked for pages for ever.
      if (!seen.insert(reply->NextToken).second) {
        out.err = Error("GetParametersByPath " + path + ": the page token " + reply->NextToken +
                        " came back: the pages go round in a circle");
        return out;
      }
      token = reply->NextToken;
    }
  }
  return out;
}

}  // namespace zt::config
