/*
 * Reads the two INI files into maps of sections and merges one profile out of them. Load finds
 * each path, reads the file and parses it with ParseIni; Selected then takes the profile name from
 * the environment and has Find combine the matching sections. Nothing is merged until a profile is
 * asked for, so both files stay separate inside SharedConfig.
 */
#include "platform/aws/shared_config.h"

#include <cerrno>

#include "platform/os/os.h"
#include "platform/text/text.h"

namespace zt::aws {
namespace {

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  // For a blank string, substr with npos as its start would throw.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string FilePath(const Environment& env, const char* var, const char* defaultName) {
  std::string path = env.Get(var);
  const std::string home = env.Get("HOME");
  // Without HOME there is no default path; the empty result makes ReadIniFile report no sections.
  if (path.empty()) return home.empty() ? std::string() : home + "/.aws/" + defaultName;
  // Only the "~" is dropped: "~/x" with HOME=/home/u becomes /home/u/x. Without HOME the path
  // stays as written.
  if (path.starts_with("~/") && !home.empty()) path = home + path.substr(1);
  return path;
}

// Reads and parses a file; a file that does not exist gives no sections and no error.
Result<IniSections> ReadIniFile(const std::string& path) {
  if (path.empty()) return {};
  auto [text, readErr] = os::ReadFile(path);
  // Tested before the general error check, which would otherwise turn a missing file into a
  // failure.
  if (readErr.errnum() == ENOENT) return {};
  if (readErr) return {{}, readErr};
  auto [sections, err] = ParseIni(text);
  if (err) return {{}, Error(path + ": " + err.message())};
  return {std::move(sections), {}};
}

}  // namespace

Result<IniSections> ParseIni(std::string_view text) {
  IniSections sections;
  std::map<std::string, std::string>* current = nullptr;
  int lineNo = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    std::string_view line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Looks at raw, since Trim has already removed the indent from line. An indented section
    // header is skipped too.
    if (raw[0] == ' ' || raw[0] == '\t') continue;  // nested block
    const std::string where = "line " + std::to_string(lineNo) + ": ";
    if (line[0] == '[') {
      // This also guarantees at least two characters, so size() - 2 below cannot wrap around for a
      // lone "[".
      if (line.back() != ']') return {{}, Error(where + "section header without closing ]")};
      // A section that appears twice is merged, later keys replacing earlier ones. The pointer
      // stays valid because std::map does not move its elements on insertion.
      current = &sections[std::string(Trim(line.substr(1, line.size() - 2)))];
      continue;
    }
    // Splits at the first "=", so "k = a=b" gives the value "a=b".
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || Trim(line.substr(0, eq)).empty()) {
      return {{}, Error(where + "expected [section] or key = value")};
    }
    if (!current) return {{}, Error(where + "key outside of any [section]")};
    (*current)[text::AsciiLower(Trim(line.substr(0, eq)))] = std::string(Trim(line.substr(eq + 1)));
  }
  return {std::move(sections), {}};
}

std::string Profile::Get(const std::string& key) const {
  // Keys are stored in lower case, so the key must be passed in lower case.
  auto it = values.find(key);
  return it == values.end() ? std::string() : it->second;
}

Result<SharedConfig> SharedConfig::Load(const Environment& env) {
  SharedConfig files;
  auto [creds, err] = ReadIniFile(FilePath(env, "AWS_SHARED_CREDENTIALS_FILE", "credentials"));
  if (err) return {{}, err};
  auto [config, err2] = ReadIniFile(FilePath(env, "AWS_CONFIG_FILE", "config"));
  if (err2) return {{}, err2};
  files.credentials_ = std::move(creds);
  files.config_ = std::move(config);
  return {std::move(files), {}};
}

std::optional<Profile> SharedConfig::Find(const std::string& name) const {
  // "[profile NAME]" (with one or more blanks after "profile"); for the default profile also
  // "[default]", which "[profile default]" overrides.
  const std::map<std::string, std::string>* chosen = nullptr;
  for (const auto& [section, values] : config_) {
    std::string_view s = section;
    // The size check guards s[7]. "profile  dev" matches dev, but "profiledev" does not.
    if (s.starts_with("profile") && s.size() > 7 && (s[7] == ' ' || s[7] == '\t') &&
        Trim(s.substr(7)) == name) {
      chosen = &values;
      break;
    }
    if (name == "default" && s == "default") chosen = &values;
  }
  auto creds = credentials_.find(name);
  if (!chosen && creds == credentials_.end()) return std::nullopt;
  Profile profile{name, chosen ? *chosen : std::map<std::string, std::string>()};
  if (creds != credentials_.end()) {
    // Merges key by key, so a region set only in the config file survives.
    for (const auto& [k, v] : creds->second) profile.values[k] = v;
  }
  return profile;
}

Result<Profile> SharedConfig::Selected(const Environment& env) const {
  const std::string named = env.Get("AWS_PROFILE");
  const std::string name = named.empty() ? "default" : named;
  std::optional<Profile> profile = Find(name);
  if (profile) return {std::move(*profile), {}};
  // AWS_PROFILE=default with no such profile is an error, whereas leaving it unset gives an empty
  // default profile.
  if (!named.empty()) return {{}, Error("failed to get shared config profile, " + name)};
  return {Profile{name, {}}, {}};
}

}  // namespace zt::aws
