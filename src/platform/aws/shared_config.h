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

// Loads the selected profile. A missing file is no error and a profile found in neither file is
// empty, unless AWS_PROFILE names it: then "failed to get shared config profile, NAME". A file
// that cannot be read or parsed is an error naming the file.
Result<Profile> LoadProfile(const Environment& env);

}  // namespace zt::aws
