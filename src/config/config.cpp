/*
 * Fills the option table in two passes over the sources. The first, collectBundleHits, only finds
 * out which presets are selected and stores their values in bundles_ by source word. The second
 * applies arguments, environment, files and Parameter Store for real, with the stored preset
 * values slotted in at their place. setMultiple and readFile pass over options already set, so
 * calling them in order of precedence is what makes the earlier source win. sources_ records the
 * winner, and CurrentConfig reports it.
 */
#include "config/config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <tuple>

#include "config/bundle.h"
#include "config/usage.h"
#include "platform/os/os.h"
#include "platform/text/text.h"

extern char** environ;

namespace zt::config {
namespace {

using Json = nlohmann::json;

// The process's arguments without the program name.
Result<std::vector<std::string>> processArguments() {
  auto [content, err] = os::ReadFile("/proc/self/cmdline");
  if (err) return {{}, err};
  std::vector<std::string> args;
  // A NUL byte ends each argument, so empty ones survive: "a", NUL, NUL, "b", NUL gives "a", ""
  // and "b".
  for (size_t start = 0, end; start < content.size(); start = end + 1) {
    end = content.find('\0', start);
    if (end == std::string::npos) end = content.size();
    args.push_back(content.substr(start, end - start));
  }
  if (!args.empty()) args.erase(args.begin());
  return {args, {}};
}

std::vector<std::string> processEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// Decodes a configuration file: one JSON object whose members may hold any JSON value.
Result<Json> readJsonBuffer(std::string_view bytes) {
  Json doc;
  try {
    doc = Json::parse(bytes);
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at ...; last read: '<the bad bytes>'"
    std::string_view what = e.what();
    // Only the readable middle is kept: the bracketed id goes, and so do the file's own bytes
    // after "; last read:". A message without one of these parts is left whole on that side.
    if (const size_t end = what.find("] "); what.starts_with('[') && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    what = what.substr(0, what.find("; last read:"));
    return {{}, Error(std::string(what))};
  }
  if (!doc.is_object()) return {{}, Error("not a JSON object")};
  return {std::move(doc), {}};
}

// The text form of a member's value: a string as is, a number in the general form (1e+06, 0.5),
// true/false, null as "<nil>". No option takes an array or object.
Result<std::string> valueText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return {v.get<std::string>(), {}};
    case Json::value_t::boolean:
      return {text::FormatBool(v.get<bool>()), {}};
    case Json::value_t::null:
      return {"<nil>", {}};
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return {text::FormatFloatGeneral(v.get<double>()), {}};
    default:
      return {{}, Error("a JSON array or object is not an option value")};
  }
}

// A name already in the destination is overwritten, so when two presets of one source give the
// same option, the one added later wins.
void mapAdd(std::map<std::string, std::string>& destination,
            const std::map<std::string, std::string>& source) {
  for (const auto& [k, v] : source) destination[k] = v;
}

// Prints an informational output and ends the process with status 0.
[[noreturn]] void printAndExit(const std::string& out) {
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::exit(0);
}

}  // namespace

// The table is built once, so options the owner registered survive later calls from parse and the
// usage functions. sources_ is emptied on each call, so CurrentConfig reports no source words
// until options are set again.
void Config::Init() {
  if (!flags_) {
    flags_ = std::make_unique<flag::FlagSet>(Name);
    flag::FlagSet& f = *flags_;
    f.StringVar(&ConfigFile, "config-file", ConfigFile,
                "Read configuration from this array of files");
    f.BoolVar(&ConfigFileStrict, "config-file-strict", true,
              "Return an error if any of config-file files don't exist or can't be read from");
    f.StringVar(&ParameterStorePrefix, "parameter-store-prefix", ParameterStorePrefix,
                "Parameter store prefixes comma separated");
    f.BoolVar(&version_, "version", false, "Show version and exit");
    f.BoolVar(&buildVersion_, "build-version", false, "Show build version and exit");
    f.BoolVar(&help_, "help", false, "Show this usage message");
    f.BoolVar(&help_, "h", false, "Show this usage message");
    f.BoolVar(&helpJson_, "help-json", false, "Show this usage message as JSON");
    hidden.push_back("h");
    hidden.push_back("build-version");
    // Secret marks made before the first Init are lost here, so MarkSensitive has to come after
    // it.
    sensitive_.clear();
  }
  bundles_.clear();
  sources_.clear();
}

bool Config::IsSensitive(const std::string& name) const {
  const auto it = sensitive_.find(name);
  return it != sensitive_.end() && it->second;
}

// With EnvPrefix "APP", the entry "APP_LOG_LEVEL=a=b" gives "log-level" the value "a=b". EnvPrefix
// must hold no "=", which parse checks: the first "=" then lies behind the prefix, and the name
// length computed below cannot go under zero.
std::map<std::string, std::string> Config::Normalize(
    const std::vector<std::string>& environment) const {
  const std::string prefix = EnvPrefix + "_";
  std::map<std::string, std::string> values;
  for (const std::string& entry : environment) {
    if (!entry.starts_with(prefix)) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string name = entry.substr(prefix.size(), eq - prefix.size());
    for (char& c : name) {
      c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    values[name] = entry.substr(eq + 1);
  }
  return values;
}

Error Config::Parse() {
  auto [args, err] = processArguments();
  if (err) return err;
  return parse(std::move(args), "cmdline");
}

Error Config::Parse(std::vector<std::string> args) { return parse(std::move(args), "args"); }

Error Config::parse(std::vector<std::string> args, const std::string& word) {
  Init();
  if (EnvPrefix.find('=') != std::string::npos) {
    return Error("invalid character in environment prefix: '='");
  }
  // Must run before anything is applied, as the values of argument presets are set ahead of the
  // arguments themselves.
  if (Error err = collectBundleHits(args, word)) return err;
  if (!ParameterStorePrefix.empty()) {
    if (Error err = makeParameterStoreClient()) return err;
  }
  // Presets from the argument list go in first and the explicit arguments are parsed over them, so
  // an argument beats a preset value. From the environment on the order is reversed, because
  // setMultiple skips what is set instead of overwriting it. Only the entry for this call's word
  // can be filled; the other is empty and does nothing.
  if (Error err = setMultiple("cmdline", bundles_["cmdline"])) return err;
  if (Error err = setMultiple("args", bundles_["args"])) return err;

  const std::map<std::string, std::string> before = flattenFlagset();
  if (Error err = flags_->Parse(args)) return err;
  for (const std::string& name : changedOpts(before)) sources_[name] = word;

  if (version_) printAndExit(Name + " version " + Version + "\n");
  if (buildVersion_) printAndExit(BuildVersion + "\n");

  // A bad environment value is dropped: the option is left to the sources after it.
  std::ignore = setMultiple("environ", Normalize(processEnvironment()));
  if (Error err = setMultiple("environ", bundles_["environ"])) return err;

  if (Error err = readConfigFiles()) return err;
  if (Error err = setMultiple("cfgfile", bundles_["cfgfile"])) return err;

  if (!ParameterStorePrefix.empty()) {
    // A configuration file read above may have named the prefix only now.
    if (Error err = makeParameterStoreClient()) return err;
    auto [values, err] = readParameterStore(*ssmClient_, ParameterStorePrefix);
    if (err) return err;
    // A bad Parameter Store value is dropped: the option keeps its default.
    std::ignore = setMultiple("awsps", values);
  }

  // Help waits until the sources are in, so that the usage page can show the resulting current
  // values.
  if (helpJson_) printAndExit(usageJSONText(*this, false, false));
  if (help_) printAndExit(usagePage(*this, false));
  return {};
}

// A trial run of arguments, environment and files to learn which presets each selects. The hits
// stay in bundles_, while the set marks, ConfigFile and sources_ are put back at the end, on
// failure too, so that the real pass starts afresh.
Error Config::collectBundleHits(const std::vector<std::string>& args, const std::string& word) {
  const flag::FlagSet::State saved = flags_->SaveState();
  const std::string savedConfigFile = ConfigFile;
  std::set<std::string> collected;
  // Copies the hits of the presets selected in this stage, then clears the stage's marks.
  const auto collect = [&](const std::string& source) {
    flags_->Visit([&](const flag::Flag& f) {
      const auto* b = dynamic_cast<const bundle*>(f.value);
      // The first source to select a bundle option keeps it: when arguments and environment both
      // choose one, only the arguments' choice adds hits, in line with the precedence of the real
      // pass.
      if (b && collected.insert(f.name).second) mapAdd(bundles_[source], b->get());
    });
    flags_->RestoreState(saved);
  };

  Error err = flags_->Parse(args);
  if (!err) {
    collect(word);
    // A bad environment value is dropped here as in the second pass.
    std::ignore = setMultiple("environ", Normalize(processEnvironment()));
    collect("environ");
    err = readConfigFiles();
    if (!err) collect("cfgfile");
  }
  flags_->RestoreState(saved);
  ConfigFile = savedConfigFile;
  sources_.clear();
  return err;
}

// The options already set are read once before the loop, and values for them are skipped. A
// failing value does not stop the others: if the second of three fails, the first and third are
// still applied and the second's error is returned. If several fail, the last in name order is
// reported.
Error Config::setMultiple(const std::string& source,
                          const std::map<std::string, std::string>& values) {
  if (values.empty()) return {};
  std::set<std::string> set;
  flags_->Visit([&](const flag::Flag& f) { set.insert(f.name); });
  Error last;
  for (const auto& [name, value] : values) {
    if (set.contains(name)) continue;
    if (Error err = flags_->Set(name, value)) {
      last = err;
    } else {
      sources_[name] = source;
    }
  }
  return last;
}

Error Config::readConfigFiles() {
  if (ConfigFile.empty()) return {};
  // Reading may change ConfigFile itself; the list in effect now is the one read.
  const std::string list = ConfigFile;
  for (const std::string_view path : text::Split(list, ',')) {
    if (Error err = readFile(std::string(path))) return err;
  }
  return {};
}

Error Config::readFile(const std::string& path) {
  // A file that does not open and one that opens but cannot be read (a directory) are alike:
  // an error when named on purpose in strict mode, else skipped.
  auto [content, readErr] = os::ReadFile(path);
  if (readErr) {
    // A list that comes only from the owner's default carries no set mark, so its unreadable files
    // are skipped even in strict mode.
    if (flagWasSet("config-file") && ConfigFileStrict) return readErr;
    return {};
  }

  auto [doc, err] = readJsonBuffer(content);
  if (err) return Error(path + ": " + err.message());
  for (const auto& [key, value] : doc.items()) {
    // An option set by an earlier source or file is left alone, so with the list "a.json,b.json"
    // the value in a.json wins. The test comes before the conversion, so an array under an unknown
    // key is passed over instead of failing the file.
    if (flagWasSet(key) || !flags_->Lookup(key)) continue;
    auto [text, textErr] = valueText(value);
    if (textErr) return Error(path + ": " + key + ": " + textErr.message());
    if (Error setErr = flags_->Set(key, text)) return setErr;
    sources_[key] = "cfgfile";
  }
  return {};
}

Error Config::makeParameterStoreClient() {
  // parse can ask twice, and a client once made is kept.
  if (ssmClient_) return {};
  if (!newParameterStoreClient) {
    return Error("failed to create ssm client: no Parameter Store client in this build");
  }
  auto [client, err] = newParameterStoreClient();
  if (err) return err;
  if (!client) return Error("failed to create ssm client");
  ssmClient_ = std::move(client);
  return {};
}

std::map<std::string, std::string> Config::flattenFlagset() const {
  std::map<std::string, std::string> values;
  flags_->Visit([&](const flag::Flag& f) { values[f.name] = f.value->String(); });
  return values;
}

// An option that was "info" before and is "debug" now is listed; one that is "info" again is not,
// and keeps the source it had. An option missing from before is compared with empty text.
std::vector<std::string> Config::changedOpts(
    const std::map<std::string, std::string>& before) const {
  std::vector<std::string> changed;
  flags_->Visit([&](const flag::Flag& f) {
    const auto it = before.find(f.name);
    if (f.value->String() != (it == before.end() ? "" : it->second)) changed.push_back(f.name);
  });
  return changed;
}

void Config::SetMultipleWithSource(const std::string& source,
                                   const std::map<std::string, std::string>& values) {
  std::map<std::string, std::string> plain, hits;
  flags_->VisitAll([&](const flag::Flag& f) {
    const auto it = values.find(f.name);
    if (it == values.end()) return;
    // A preset already selected stays. Otherwise the new one is set on the value directly, and its
    // entries wait in hits until the plain values are in.
    auto* b = dynamic_cast<bundle*>(f.value);
    if (!b) {
      plain[f.name] = it->second;
    } else if (!b->isSet() && !b->Set(it->second)) {
      mapAdd(hits, b->get());
    }
  });
  // A value that fails to parse is dropped without a word: the option keeps what it has.
  std::ignore = setMultiple(source, plain);
  // Plain values went in first and setMultiple skips set options, so an explicitly given value
  // beats the same option from a preset.
  std::ignore = setMultiple(source, hits);
}

// Returns copies, so later changes to the options do not show in them. The text of a secret option
// is given in full beside its mark; hiding it is up to the caller.
CurrentOptions Config::CurrentConfig() const {
  CurrentOptions current;
  flags_->VisitAll([&](const flag::Flag& f) {
    const auto it = sources_.find(f.name);
    current[f.name] = std::make_shared<CurrentOption>(CurrentOption{
        f.value->String(), it == sources_.end() ? "" : it->second, IsSensitive(f.name)});
  });
  return current;
}

}  // namespace zt::config
