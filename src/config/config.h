// Config: an agent's configuration set, a table of options filled from up to five sources.
//
// Every option takes its value from the first source that sets it, and the set remembers which
// source that was, by its source word:
//   "cmdline"  the process's command-line arguments      "args"  a list passed to Parse
//   "environ"  environment variables <EnvPrefix>_NAME     "cfgfile"  JSON configuration files
//   "awsps"    the AWS Systems Manager Parameter Store    ""  the default
// plus any word given to SetMultipleWithSource (the agent uses "api" for the service's
// configuration). Precedence, highest first: command line, presets selected on the command line,
// environment, presets selected there, configuration files in list order, presets selected there,
// Parameter Store in prefix order, SetMultipleWithSource, default.
//
// Life cycle: the owner fills the identity fields, calls Init, registers its own options on
// Flags() (variables it owns and keeps alive as long as the set), marks the secret ones with
// MarkSensitive, calls Parse, then may call SetMultipleWithSource and CurrentConfig.
// Parse ends the process with status 0 after printing for --version, --build-version, --help, -h
// and --help-json. The set refers to its own fields, so it is neither copied nor moved.
// Not thread-safe: it is used by the start-up thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/parameter_store.h"
#include "platform/error/error.h"
#include "platform/flag/flag_set.h"

namespace zt::config {

// An option as it stands: its value's text form, the word of the source that set it ("" for
// the default) and whether it is a secret.
struct CurrentOption {
  std::string Value;
  std::string Source;
  bool Sensitive = false;
};

// Option name to its current state.
using CurrentOptions = std::map<std::string, std::shared_ptr<CurrentOption>>;

// Makes the Parameter Store client; a null client without an error means that none could be made.
using ParameterStoreClientMaker = std::function<Result<std::unique_ptr<ParameterStoreClient>>()>;

class Config {
 public:
  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Identity and defaults, filled by the owner before Init.
  std::string Name;                  // the program's name
  std::string Version;               // printed by --version
  std::string Synopsis;              // first paragraph of the usage page
  std::string ConfigFile;            // comma-separated configuration files; holder of --config-file
  std::string EnvPrefix;             // environment variables are EnvPrefix, "_", the option name
  std::string ParameterStorePrefix;  // comma-separated paths; holder of --parameter-store-prefix
  std::string BuildVersion;          // printed by --build-version
  bool ConfigFileStrict = true;      // holder of --config-file-strict
  // Options left out of the usage outputs unless all are asked for; the owner may add to it.
  std::vector<std::string> hidden;
  // Makes the Parameter Store client when a prefix is configured. Until the owner sets it, a
  // non-empty prefix makes Parse fail.
  ParameterStoreClientMaker newParameterStoreClient;

  // On the first call makes the option table and registers the set's own options; on every call
  // forgets the sources and preset hits.
  void Init();
  // The option table; Init must have been called.
  flag::FlagSet& Flags() { return *flags_; }
  const flag::FlagSet& Flags() const { return *flags_; }

  // Marks an option as a secret: its value is never shown and is reported as sensitive.
  void MarkSensitive(const std::string& name) { sensitive_[name] = true; }
  bool IsSensitive(const std::string& name) const;

  // Option name to value from environment entries "NAME=VALUE": only names that begin with
  // EnvPrefix and "_" (case-sensitive) count; the rest of the name is lowered with "_" as "-".
  std::map<std::string, std::string> Normalize(const std::vector<std::string>& environment) const;

  // Fills the options from all sources, the process's arguments as "cmdline"; returns the first
  // fatal error. Errors of environment and Parameter Store values are dropped.
  Error Parse();
  // The same with an explicit argument list as "args".
  Error Parse(std::vector<std::string> args);

  // Applies values of a further source to the options that no source has set yet. Unknown names
  // and values that do not parse are dropped without a word.
  void SetMultipleWithSource(const std::string& source,
                             const std::map<std::string, std::string>& values);

  // Every option with its current text, source word and secret mark.
  CurrentOptions CurrentConfig() const;

 private:
  Error parse(std::vector<std::string> args, const std::string& word);
  Error collectBundleHits(const std::vector<std::string>& args, const std::string& word);
  Error setMultiple(const std::string& source, const std::map<std::string, std::string>& values);
  Error readConfigFiles();
  Error readFile(const std::string& path);
  Error makeParameterStoreClient();
  std::map<std::string, std::string> flattenFlagset() const;
  std::vector<std::string> changedOpts(const std::map<std::string, std::string>& before) const;
  bool flagWasSet(const std::string& name) const { return flags_->IsSet(name); }

  std::unique_ptr<flag::FlagSet> flags_;
  std::map<std::string, bool> sensitive_;
  // Source word to the option values that presets selected in that source stand for.
  std::map<std::string, std::map<std::string, std::string>> bundles_;
  std::map<std::string, std::string> sources_;  // option name to source word
  std::unique_ptr<ParameterStoreClient> ssmClient_;
  bool version_ = false;
  bool buildVersion_ = false;
  bool help_ = false;  // --help and -h
  bool helpJson_ = false;
};

}  // namespace zt::config
