/*
 * Checks how option values are gathered from the command line, environment, configuration files,
 * Parameter Store and service, and which source wins. TestSet registers a set of options on a
 * Config; a test prepares files and variables, calls Parse, and compares values together with the
 * source word recorded for each. The environment is process-wide, so ScopedEnv must be alive while
 * Parse runs. Parameter Store is replaced by small in-memory clients handed over through
 * newParameterStoreClient, which has to be set before Parse.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "config/bundle.h"
#include "config/string_slice.h"
#include "platform/os/os.h"
#include "testing/peers/process.h"

namespace zt::config {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// A configuration set with options like an agent's, on environment prefix "ZTT".
struct TestSet {
  // ConfigFile is filled in before Init because Init takes it as the default of the config-file
  // option. The options are then bound to the addresses of this object's members, so a TestSet
  // must stay where it was built and not be copied or moved.
  explicit TestSet(std::string configFile) {
    c.Name = "prog";
    c.Version = "1.2.3";
    c.EnvPrefix = "ZTT";
    c.ConfigFile = std::move(configFile);
    c.Init();
    flag::FlagSet& f = c.Flags();
    f.IntVar(&logLevel, "log-level", 4, "Logging level");
    f.IntVar(&logMaxSize, "log-max-size", 50, "Max. size");
    f.StringVar(&proxyUri, "proxy-uri", "", "Proxy");
    f.StringVar(&apiToken, "api-token", "", "Token");
    f.UintVar(&hostId, "host-id", 0, "Host");
    f.BoolVar(&dryRun, "dry-run", false, "Dry run");
    f.DurationVar(&pollInterval, "poll-interval", 60s, "Poll");
    f.Var(aggrUri, "aggr-uri", "Aggregator");
    f.Var(preset, "preset", "Preset");
    c.MarkSensitive("api-token");
  }

  // The name must be a registered option, since the lookup result is used without a check.
  std::string Value(const std::string& name) const {
    return c.Flags().Lookup(name)->value->String();
  }
  // An empty word means that no source is recorded: the option has its default, or the command
  // line set it to an empty value.
  std::string Source(const std::string& name) const { return c.CurrentConfig().at(name)->Source; }

  Config c;
  int64_t logLevel, logMaxSize;
  std::string proxyUri, apiToken;
  uint64_t hostId;
  bool dryRun;
  text::Duration pollInterval;
  StringSlice aggrUri{{"a", "b"}};
  // An entry without "=" stands for "true". The preset "bad" can be selected like the others; its
  // value fails only when it is expanded and applied to the integer option.
  bundle preset{{{"quiet", {"log-level=1", "dry-run"}},
                 {"loud", {"log-level=6", "proxy-uri=http://p:1"}},
                 {"bad", {"log-level=x"}}}};
};

// Sets environment variables for its lifetime.
class ScopedEnv {
 public:
  // The map is copied because callers pass temporaries and the destructor needs the names again.
  // Existing values are overwritten and later removed, not put back, so use this only for
  // variables that are otherwise unset.
  explicit ScopedEnv(const Map& vars) : vars_(vars) {
    for (const auto& [k, v] : vars_) setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) unsetenv(k.c_str());
  }

 private:
  Map vars_;
};

class ConfigTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name, const std::string& content) {
    return tmp_.Write(name, content);
  }
  // Replaces every "{dir}" by the test's directory.
  std::string Expand(std::string s) const {
    // The 5 is the length of "{dir}". Each round removes one placeholder, and the loop ends
    // because the directory's path does not contain the placeholder itself.
    for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir_);
    return s;
  }

  zt::peers::TempDir tmp_;
  // This is initialised from tmp_, so it has to be declared after it.
  const std::string dir_ = tmp_.Path();
};

// Each row: files (their contents, in the order of the configuration file list), environment,
// arguments, then the expected error and expected values with their source words.
TEST_F(ConfigTest, SourcesAndPrecedence) {
  // The source is "args", "environ" or "cfgfile", or empty where none is recorded.
  struct Want {
    std::string value, source;
  };
  // When error is not empty, only the message is compared and want is not looked at. Options left
  // out of want are not checked either.
  struct Case {
    std::string name;
    std::vector<std::string> files;
    Map env;
    Args args;
    std::string error;
    std::map<std::string, Want> want;
  };
  // A higher source hides a lower one, option by option. With ZTT_PRESET=loud and ZTT_LOG_LEVEL=2,
  // log-level is 2 although the preset says 6, proxy-uri comes from the preset although the file
  // sets it, and dry-run, which the preset lacks, still comes from the file. A preset name follows
  // the same order, so -preset=quiet keeps the file's "loud" from being expanded at all. JSON
  // numbers are turned into text first: 1000000 becomes "1e+06", which a string option keeps and
  // an integer option refuses.
  const std::vector<Case> cases = {
      {"defaults", {}, {}, {}, "", {{"log-level", {"4", ""}}, {"aggr-uri", {"a,b", ""}}}},
      {"environment", {}, {{"ZTT_LOG_LEVEL", "2"}}, {}, "", {{"log-level", {"2", "environ"}}}},
      {"environment name in mixed case",
       {},
       {{"ZTT_log_level", "2"}, {"ZTT_Proxy_URI", "http://x"}},
       {},
       "",
       {{"log-level", {"2", "environ"}}, {"proxy-uri", {"http://x", "environ"}}}},
      {"environment prefix is case-sensitive",
       {},
       {{"ztt_log_level", "2"}, {"ZTTLOG_LEVEL", "3"}},
       {},
       "",
       {{"log-level", {"4", ""}}}},
      {"command line over environment",
       {},
       {{"ZTT_LOG_LEVEL", "2"}},
       {"--log-level=5"},
       "",
       {{"log-level", {"5", "args"}}}},
      {"environment over files",
       {R"({"log-level": "3", "host-id": "7"})"},
       {{"ZTT_LOG_LEVEL", "2"}},
       {},
       "",
       {{"log-level", {"2", "environ"}}, {"host-id", {"7", "cfgfile"}}}},
      {"first file wins",
       {R"({"log-level": 1})", R"({"log-level": 2, "dry-run": true})"},
       {},
       {},
       "",
       {{"log-level", {"1", "cfgfile"}}, {"dry-run", {"true", "cfgfile"}}}},
      {"file value forms",
       {R"({"proxy-uri": 0.5, "api-token": null, "aggr-uri": "x,,y", "poll-interval": "1m30s",
            "host-id": 12, "unknown-key": [1, {"a": 2}], "log_level": 9})"},
       {},
       {},
       "",
       {{"proxy-uri", {"0.5", "cfgfile"}},
        {"api-token", {"<nil>", "cfgfile"}},
        {"aggr-uri", {"x,y", "cfgfile"}},
        {"poll-interval", {"1m30s", "cfgfile"}},
        {"host-id", {"12", "cfgfile"}},
        {"log-level", {"4", ""}}}},
      {"large numbers arrive in exponent form",
       {R"({"log-max-size": 1000000})"},
       {},
       {},
       "parse error",
       {}},
      {"large numbers as strings work",
       {R"({"log-max-size": "1000000", "proxy-uri": 1000000})"},
       {},
       {},
       "",
       {{"log-max-size", {"1000000", "cfgfile"}}, {"proxy-uri", {"1e+06", "cfgfile"}}}},
      {"a bad value in a file fails", {R"({"host-id": "-1"})"}, {}, {}, "parse error", {}},
      {"a bad list in a file fails", {R"({"aggr-uri": ","})"}, {}, {}, "empty list", {}},
      {"an option's array fails",
       {R"({"aggr-uri": ["x", "y"]})"},
       {},
       {},
       "{dir}/0.conf: aggr-uri: a JSON array or object is not an option value",
       {}},
      {"an option's object fails",
       {R"({"proxy-uri": {"a": 1}})"},
       {},
       {},
       "{dir}/0.conf: proxy-uri: a JSON array or object is not an option value",
       {}},
      {"an empty file fails",
       {""},
       {},
       {},
       "{dir}/0.conf: parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal",
       {}},
      {"a file that is no object fails",
       {R"(["log-level", 2])"},
       {},
       {},
       "{dir}/0.conf: not a JSON object",
       {}},
      {"a file with a bad byte fails",
       {"{\"proxy-uri\": \"a\xff\"}"},
       {},
       {},
       "{dir}/0.conf: parse error at line 1, column 17: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte",
       {}},
      {"deep nesting under an unknown key is ignored",
       {"{\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
       {},
       {},
       "",
       {}},
      {"empty command-line value is set without a source",
       {R"({"proxy-uri": "file"})"},
       {{"ZTT_PROXY_URI", "env"}},
       {"-proxy-uri="},
       "",
       {{"proxy-uri", {"", ""}}}},
      {"command line equal to the default keeps its source",
       {},
       {{"ZTT_LOG_LEVEL", "2"}},
       {"-log-level", "4"},
       "",
       {{"log-level", {"4", "args"}}}},
      {"bad environment values are dropped and change nothing",
       {R"({"log-level": 3})"},
       {{"ZTT_LOG_LEVEL", "abc"}, {"ZTT_HOST_ID", "-1"}, {"ZTT_NO_SUCH", "1"}},
       {},
       "",
       {{"log-level", {"3", "cfgfile"}}, {"host-id", {"0", ""}}}},
      {"very long values",
       {"{\"proxy-uri\": \"" + std::string(1 << 20, 'p') + "\"}"},
       {{"ZTT_API_TOKEN", std::string(1 << 16, 't')}},
       {"-aggr-uri", std::string(1 << 20, 'a')},
       "",
       {{"proxy-uri", {std::string(1 << 20, 'p'), "cfgfile"}},
        {"api-token", {std::string(1 << 16, 't'), "environ"}},
        {"aggr-uri", {std::string(1 << 20, 'a'), "args"}}}},
      {"command-line error",
       {},
       {},
       {"-log-level=x"},
       "invalid value \"x\" for flag -log-level: parse error",
       {}},
      {"unknown option", {}, {}, {"-nope"}, "flag provided but not defined: -nope", {}},
      {"missing value", {}, {}, {"-host-id"}, "flag needs an argument: -host-id", {}},
      {"out of range",
       {},
       {},
       {"-host-id=18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -host-id: value out of range",
       {}},
      {"parsing stops at the first non-option",
       {},
       {},
       {"-log-level=1", "stray", "-log-level=2"},
       "",
       {{"log-level", {"1", "args"}}}},
      {"presets on the command line",
       {R"({"preset": "loud"})"},
       {{"ZTT_DRY_RUN", "false"}},
       {"-preset=quiet"},
       "",
       {{"preset", {"quiet", "args"}},
        {"log-level", {"1", "args"}},
        {"dry-run", {"true", "args"}},
        {"proxy-uri", {"", ""}}}},
      {"the command line overrides its own presets",
       {},
       {},
       {"-preset=quiet", "-log-level=5"},
       "",
       {{"log-level", {"5", "args"}}, {"dry-run", {"true", "args"}}}},
      {"environment over its presets, presets over files",
       {R"({"log-level": 3, "dry-run": false, "proxy-uri": "file"})"},
       {{"ZTT_PRESET", "loud"}, {"ZTT_LOG_LEVEL", "2"}},
       {},
       "",
       {{"preset", {"loud", "environ"}},
        {"log-level", {"2", "environ"}},
        {"proxy-uri", {"http://p:1", "environ"}},
        {"dry-run", {"false", "cfgfile"}}}},
      {"presets in files come after the files",
       {R"({"preset": "quiet"})", R"({"log-level": 3})"},
       {},
       {},
       "",
       {{"preset", {"quiet", "cfgfile"}},
        {"log-level", {"3", "cfgfile"}},
        {"dry-run", {"true", "cfgfile"}}}},
      {"a preset with a bad value fails", {}, {}, {"-preset=bad"}, "parse error", {}},
      {"an unknown preset fails",
       {},
       {},
       {"-preset=nope"},
       "invalid value \"nope\" for flag -preset: invalid bundle value nope",
       {}},
      {"a missing named file is an error",
       {},
       {},
       {"-config-file={dir}/missing.conf"},
       "open {dir}/missing.conf: no such file or directory",
       {}},
      {"a missing named file is no error when not strict",
       {},
       {},
       {"-config-file={dir}/missing.conf", "-config-file-strict=false"},
       "",
       {{"config-file", {"{dir}/missing.conf", "args"}}}},
      {"a missing file named in a file is no error",
       {R"({"config-file": "/no/such/file"})"},
       {},
       {},
       "",
       {{"config-file", {"/no/such/file", "cfgfile"}}}},
      {"a named file that cannot be read is an error",
       {},
       {},
       {"-config-file={dir}"},
       "read {dir}: is a directory",
       {}},
      {"a named file that cannot be read is no error when not strict",
       {},
       {},
       {"-config-file={dir}", "-config-file-strict=false"},
       "",
       {{"config-file", {"{dir}", "args"}}}},
      {"a device is not read",
       {},
       {},
       {"-config-file=/dev/zero"},
       "read /dev/zero: not a regular file",
       {}},
      {"a device is skipped when not strict",
       {},
       {},
       {"-config-file=/dev/zero", "-config-file-strict=false"},
       "",
       {{"config-file", {"/dev/zero", "args"}}}},
      {"a FIFO is not waited on",
       {},
       {},
       {"-config-file={dir}/fifo"},
       "read {dir}/fifo: not a regular file",
       {}},
      {"a file over the limit is not read",
       {},
       {},
       {"-config-file={dir}/huge.conf"},
       "read {dir}/huge.conf: larger than the limit of 4 MiB",
       {}},
      {"configuration files named in the environment",
       {},
       {{"ZTT_CONFIG_FILE", "{dir}/env.conf"}},
       {},
       "",
       {{"log-level", {"6", "cfgfile"}}, {"config-file", {"{dir}/env.conf", "environ"}}}},
  };
  // These three entries in the test's directory serve the rows that name {dir}/env.conf,
  // {dir}/fifo and {dir}/huge.conf, and must exist before the loop starts.
  File("env.conf", R"({"log-level": 6})");
  // The FIFO has no writer, so an ordinary blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // The text is valid JSON followed by blanks and exceeds the limit by the 16 bytes of the object,
  // so size is the only ground for refusing it.
  File("huge.conf", "{\"log-level\": 6}" + std::string(os::kWholeReadLimit, ' '));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string list;
    for (size_t i = 0; i < c.files.size(); ++i) {
      // Two files give the list "{dir}/0.conf,{dir}/1.conf". Later rows overwrite these names,
      // which is harmless because a row reads only the files it lists.
      list += (i ? "," : "") + File(std::to_string(i) + ".conf", c.files[i]);
    }
    // A default file that is missing is no error, unlike a missing file named on the command line,
    // so rows without files start from plain defaults.
    if (list.empty()) list = dir_ + "/default-missing.conf";
    Map env;
    for (const auto& [k, v] : c.env) env[k] = Expand(v);
    Args args;
    for (const auto& a : c.args) args.push_back(Expand(a));

    // The variables have to be set before Parse and are removed at the end of each round, also
    // when the round ends early with continue. One row's environment therefore does not reach the
    // next.
    const ScopedEnv scoped(env);
    TestSet t(list);
    // The message is empty on success, so this one comparison covers the rows that succeed and
    // those that fail.
    EXPECT_EQ(t.c.Parse(args).message(), Expand(c.error));
    if (!c.error.empty()) continue;
    for (const auto& [name, want] : c.want) {
      EXPECT_EQ(t.Value(name), Expand(want.value)) << name;
      EXPECT_EQ(t.Source(name), want.source) << name;
    }
  }
}

TEST_F(ConfigTest, NormalizeTakesOnlyPrefixedEntries) {
  TestSet t("");
  // The prefix and its underscore are cut off, the rest is put in lower case with "-" for "_", and
  // the value starts after the first "=". So "ZTT_A_B_C=x=y" yields "a-b-c" with "x=y". An entry
  // without "=" is dropped, while an empty value or an empty name is kept.
  EXPECT_EQ(t.c.Normalize({"ZTT_LOG_LEVEL=2", "ZTT_A_B_C=x=y", "ZTT_NOVALUE",
                           "ZTT_EMPTY=", "ztt_lower=1", "ZTTX=1", "OTHER=1", "ZTT_=bare"}),
            (Map{{"log-level", "2"}, {"a-b-c", "x=y"}, {"empty", ""}, {"", "bare"}}));
  // With an empty prefix the underscore is still required, so LOG_LEVEL is passed over and
  // _LOG_LEVEL is taken.
  t.c.EnvPrefix = "";
  EXPECT_EQ(t.c.Normalize({"_LOG_LEVEL=3", "LOG_LEVEL=4"}), (Map{{"log-level", "3"}}));
}

TEST_F(ConfigTest, EnvironmentPrefixWithEqualsSignFails) {
  TestSet t("");
  // In an environment entry the first "=" ends the name, so a prefix that contains one could not
  // match any variable; Parse reports it instead of finding nothing.
  t.c.EnvPrefix = "Z=T";
  EXPECT_EQ(t.c.Parse({}).message(), "invalid character in environment prefix: '='");
}

TEST_F(ConfigTest, ServiceValuesFillOnlyWhatNoSourceSet) {
  const ScopedEnv env(Map{{"ZTT_LOG_LEVEL", "2"}});
  TestSet t(File("a.conf", R"({"host-id": 9})"));
  // Setting proxy-uri to an empty value leaves no source word but still counts as set, which is
  // why the service's value for it is not taken below.
  ASSERT_FALSE(t.c.Parse({"-proxy-uri="}));
  // The call covers an option already set by each earlier source, a free one, a bad value, an
  // unknown name and a preset. The bad and unknown ones are skipped without stopping the others.
  t.c.SetMultipleWithSource("api", {{"log-level", "6"},
                                    {"host-id", "1"},
                                    {"proxy-uri", "http://api"},
                                    {"log-max-size", "7"},
                                    {"poll-interval", "bad"},
                                    {"no-such-option", "1"},
                                    {"preset", "quiet"}});
  const CurrentOptions cur = t.c.CurrentConfig();
  const auto is = [&](const std::string& name, const std::string& value, const std::string& src) {
    EXPECT_EQ(cur.at(name)->Value, value) << name;
    EXPECT_EQ(cur.at(name)->Source, src) << name;
  };
  is("log-level", "2", "environ");
  is("host-id", "9", "cfgfile");
  is("proxy-uri", "", "");
  is("log-max-size", "7", "api");
  // This is the default of 60s in its printed form, so the value "bad" changed nothing.
  is("poll-interval", "1m0s", "");
  is("preset", "quiet", "");  // a preset is selected, not marked set
  // The value comes from expanding "quiet". That preset also holds log-level=1, which does not
  // replace the 2 from the environment.
  is("dry-run", "true", "api");
  EXPECT_EQ(cur.size(), 17u);  // the set's own eight options and the test's nine
  EXPECT_FALSE(cur.contains("no-such-option"));
}

TEST_F(ConfigTest, CurrentConfigMarksSecrets) {
  TestSet t("");
  ASSERT_FALSE(t.c.Parse({"-api-token=s3cret"}));
  const CurrentOptions cur = t.c.CurrentConfig();
  // The value is handed out in clear and only marked, so code that prints the configuration has to
  // look at Sensitive itself.
  EXPECT_EQ(cur.at("api-token")->Value, "s3cret");
  EXPECT_TRUE(cur.at("api-token")->Sensitive);
  EXPECT_FALSE(cur.at("proxy-uri")->Sensitive);
  EXPECT_EQ(cur.at("help")->Value, "false");
  EXPECT_EQ(cur.at("config-file-strict")->Value, "true");
}

TEST_F(ConfigTest, InitRegistersOnceAndHidesItsOwn) {
  TestSet t("/x.conf");
  // The constructor has already called Init, so these are the second and third calls. A repeated
  // registration would show up as extra names in hidden.
  t.c.Init();
  t.c.Init();
  EXPECT_EQ(t.c.hidden, (std::vector<std::string>{"h", "build-version"}));
  EXPECT_EQ(t.c.Flags().Lookup("config-file")->def_value, "/x.conf");
  EXPECT_EQ(t.c.Flags().Lookup("config-file-strict")->def_value, "true");
  // One or two dashes are accepted, and an explicit false lets Parse return normally.
  ASSERT_FALSE(t.c.Parse({"-h=false", "--help=false"}));
  EXPECT_EQ(t.c.Flags().name(), "prog");
}

// A Parameter Store double that serves one page per path.
class MapParameterStore : public ParameterStoreClient {
 public:
  explicit MapParameterStore(std::map<std::string, std::vector<Parameter>> pages)
      : pages_(std::move(pages)) {}
  // The empty second field of the output says that no page follows, so the reader stops after one
  // call per path. The flag and the token are ignored, and an unknown path gives an empty page.
  Result<std::optional<GetParametersByPathOutput>> GetParametersByPath(
      const std::string& path, bool, const std::string&) override {
    return {GetParametersByPathOutput{pages_[path], ""}, {}};
  }

 private:
  std::map<std::string, std::vector<Parameter>> pages_;
};

// The maker keeps its own copy of the pages and builds a new store on each call. If made is given,
// it counts those calls and has to outlive the maker.
ParameterStoreClientMaker Serving(std::map<std::string, std::vector<Parameter>> pages,
                                  int* made = nullptr) {
  return [pages, made]() -> Result<std::unique_ptr<ParameterStoreClient>> {
    if (made) ++*made;
    return {std::make_unique<MapParameterStore>(pages), {}};
  };
}

TEST_F(ConfigTest, ParameterStoreComesAfterFiles) {
  const ScopedEnv env(Map{{"ZTT_PROXY_URI", "env"}});
  TestSet t(File("a.conf", R"({"log-level": 3})"));
  int made = 0;
  // The store offers a value for options already set by the file (log-level) and the environment
  // (proxy-uri), for free ones (log-max-size, dry-run), and one that does not parse (host-id). The
  // path "/" repeats dry-run with the opposite value.
  t.c.newParameterStoreClient = Serving({{"/zt/",
                                          {{"/zt/log-level", "1"},
                                           {"/zt/proxy-uri", "ps"},
                                           {"/zt/log-max-size", "9"},
                                           {"/zt/host-id", "bad"},
                                           {"/zt/dry-run", "true"}}},
                                         {"/", {{"/dry-run", "false"}}}},
                                        &made);
  // The prefix "/zt" is looked up as "/zt/", and the rest of each parameter's name is the option
  // name.
  ASSERT_FALSE(t.c.Parse({"-parameter-store-prefix=/zt,"}));
  // Parse makes two passes over the sources, yet the client is made only once.
  EXPECT_EQ(made, 1);
  EXPECT_EQ(t.logLevel, 3);
  EXPECT_EQ(t.proxyUri, "env");
  EXPECT_EQ(t.logMaxSize, 9);
  EXPECT_EQ(t.Source("log-max-size"), "awsps");
  EXPECT_EQ(t.hostId, 0u);  // a bad value is dropped
  EXPECT_EQ(t.Source("host-id"), "");
  // The value under "/zt/" stands; the "false" under "/" does not replace it.
  EXPECT_TRUE(t.dryRun);
  EXPECT_EQ(t.Source("dry-run"), "awsps");
}

TEST_F(ConfigTest, ParameterStoreClientFailures) {
  {
    // No maker is set here, so the message comes from the one a Config starts with.
    TestSet t("");
    EXPECT_EQ(t.c.Parse({"-parameter-store-prefix=/zt"}).message(),
              "failed to create ssm client: no Parameter Store client in this build");
  }
  {
    TestSet t("");
    // A null client without an error must still end Parse, as there would be nothing to read from.
    t.c.newParameterStoreClient = []() -> Result<std::unique_ptr<ParameterStoreClient>> {
      return {nullptr, {}};
    };
    EXPECT_EQ(t.c.Parse({"-parameter-store-prefix=/zt"}).message(), "failed to create ssm client");
  }
  {
    TestSet t("");
    t.c.newParameterStoreClient = []() -> Result<std::unique_ptr<ParameterStoreClient>> {
      return {nullptr, Error("no region")};
    };
    // The maker's own error is passed on as it is, without the "failed to create ssm client" text.
    EXPECT_EQ(t.c.Parse({"-parameter-store-prefix=/zt"}).message(), "no region");
  }
  {
    TestSet t("");
    int made = 0;
    t.c.newParameterStoreClient = Serving({}, &made);
    ASSERT_FALSE(t.c.Parse({}));
    EXPECT_EQ(made, 0);  // no prefix, no client
  }
}

// A Parameter Store read that fails ends Parse with its error, and nothing of it is applied.
TEST_F(ConfigTest, ParameterStoreReadErrorsEndParse) {
  class Failing : public ParameterStoreClient {
   public:
    explicit Failing(bool noReply) : noReply_(noReply) {}
    Result<std::optional<GetParametersByPathOutput>> GetParametersByPath(
        const std::string& path, bool, const std::string& next) override {
      // The first call succeeds and names a second page, so the failure comes midway through the
      // read. Its log-level of 1 would be visible afterwards if pages were applied as they arrive.
      if (next.empty())
        return {GetParametersByPathOutput{{{path + "log-level", "1"}}, "page2"}, {}};
      // Neither output nor error is a case of its own, and Parse reports it as "unexpected EOF".
      if (noReply_) return {std::nullopt, {}};
      return {std::nullopt, Error("AccessDeniedException: not allowed")};
    }

   private:
    bool noReply_;
  };
  for (bool noReply : {false, true}) {
    TestSet t("");
    t.c.newParameterStoreClient = [noReply]() -> Result<std::unique_ptr<ParameterStoreClient>> {
      return {std::make_unique<Failing>(noReply), {}};
    };
    EXPECT_EQ(t.c.Parse({"-parameter-store-prefix=/zt"}).message(),
              noReply ? "unexpected EOF" : "AccessDeniedException: not allowed");
    EXPECT_EQ(t.Source("log-level"), "") << "the first page is not applied";
  }
}

// The first pass reads the files named in the environment, the second those named on the command
// line; a prefix that only the second pass finds still gets its client.
TEST_F(ConfigTest, ParameterStorePrefixFoundOnlyInTheSecondPass) {
  // The first pass follows ZTT_CONFIG_FILE to a.conf, which has no prefix. The command line then
  // names b.conf, and the prefix found there leads to host-id 5 in the store.
  const std::string a = File("a.conf", R"({"log-level": 2})");
  const std::string b = File("b.conf", R"({"parameter-store-prefix": "/zt"})");
  const ScopedEnv env(Map{{"ZTT_CONFIG_FILE", a}});
  TestSet t("");
  t.c.newParameterStoreClient = Serving({{"/zt/", {{"/zt/host-id", "5"}}}});
  ASSERT_FALSE(t.c.Parse({"-config-file", b}));
  EXPECT_EQ(t.hostId, 5u);
  EXPECT_EQ(t.Source("host-id"), "awsps");
  EXPECT_EQ(t.Source("parameter-store-prefix"), "cfgfile");
}

TEST_F(ConfigTest, VersionFromAnySourcePrintsAndExits) {
  const std::string conf = File("v.conf", R"({"version": true})");
  // Parse ends the process in these cases, so each runs in a child, with the TestSet built there.
  // The empty pattern leaves the printed text unchecked; only status 0 counts.
  EXPECT_EXIT(
      {
        TestSet t(conf);
        (void)t.c.Parse({});
      },
      ::testing::ExitedWithCode(0), "");
  // The hidden option build-version has the same effect, here from the environment, where "1" is
  // read as true.
  EXPECT_EXIT(
      {
        const ScopedEnv env(Map{{"ZTT_BUILD_VERSION", "1"}});
        TestSet t("");
        (void)t.c.Parse({});
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zt::config
