// The shared credentials and config files and the profile selected from them, as every AWS tool
// reads them: the files named by AWS_SHARED_CREDENTIALS_FILE and AWS_CONFIG_FILE (a leading "~/"
// is the home directory), by default ~/.aws/credentials and ~/.aws/config; the profile named by
// AWS_PROFILE, by default "default".
//
// Format: "[section]" lines; "key = value" lines (keys compare in lower case, values are kept
// whole); lines beginning with "#" or ";" are comments; indented lines continue a nested block
// and are skipped. In the config file a profile is "[profile NAME]" ("[default]" also names the
// default profile); in the credentials file it is "[NAME]". Pure apart from reading the files;
// thread-safe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/environment.h"
#include "platform/error/error.h"

namespace zt::aws {

using IniSections = std::map<std::string, std::map<std::string, std::string>>;

// Parses INI text. Errors name the line by number, never by content (it may hold a secret):
// "line 3: expected [section] or key = value".
Result<IniSections> ParseIni(std::string_view text);

struct Profile {
  std::string name;
  // The profile's keys from both files; for a key in both, the credentials file's value.
  std::map<std::string, std::string> values;

  // The value of a key; empty when absent.
  std::string Get(const std::string& key) const;
};

// The profiles of both files. Immutable once loaded; thread-safe.
class SharedConfig {
 public:
  // Reads the files the environment names. A missing file is no error; a file that cannot be read
  // or parsed is an error naming the file.
  static Result<SharedConfig> Load(const Environment& env);

  // The profile of that name from both files; none when neither file has it.
  std::optional<Profile> Find(const std::string& name) const;

  // The profile the environment selects. A profile found in neither file is empty, unless
  // AWS_PROFILE names it: then "failed to get shared config profile, NAME".
  Result<Profile> Selected(const Environment& env) const;

 private:
  IniSections credentials_;
  IniSections config_;
};

}  // namespace zt::aws
