/*
 * Checks both forms of a program's usage text, the page and the JSON, mostly on one fixture. The
 * fixture adds its options to those that Init brings, hides one, marks one as sensitive and then
 * changes two variables, so that defaults and current values differ. The page prints both, the
 * JSON defaults alone. Asking for hidden options adds them to either form, and in the JSON also
 * gives each option a scope.
 */
#include "config/usage.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zt::config {
namespace {

// A set with the layout's corner cases: a long default, a long name, an empty default, a secret,
// quotes and a newline in texts, and "<", ">", "&" in a help text.
class UsageTest : public ::testing::Test {
 protected:
  UsageTest() {
    c.Name = "prog";
    c.Version = "1.0";
    c.BuildVersion = "2024-05-01T12:00:00Z GNU-12.2.0 abc123";
    c.Synopsis = "Does things.\n";
    c.ConfigFile = "/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf";
    c.Init();
    flag::FlagSet& f = c.Flags();
    f.IntVar(&longName, "a-very-long-option-name-indeed", 0, "A long name");
    f.StringVar(&token, "api-token", "", "The token");
    f.StringVar(&say, "say", "a\"b\nc", "Says <type>/<interval> & more");
    f.BoolVar(&secretHelp, "secret-help", false, "Print all");
    // Added to the list, not assigned, because build-version and h are hidden already and an
    // assignment would bring them back onto the short page.
    c.hidden.push_back("secret-help");
    c.MarkSensitive("api-token");
    // These come after the registration, which took "" and "a\"b\nc" as defaults. The upper half
    // of the page must go on showing those, and the lower half the new values, with "<sensitive>"
    // in place of the token.
    token = "s3cr3t";
    say = "x\"y\n";
  }

  Config c;
  int64_t longName;
  std::string token, say;
  bool secretHelp;
};

TEST_F(UsageTest, PageWithoutHiddenOptions) {
  // Options come sorted by name, not in the order of registration. Help texts and current values
  // start after 31 characters. The long name does not fit: its help text moves to a line of its
  // own, indented by 31, and its current value follows after a single space. Quotes and newlines
  // are escaped, so a value never breaks its line.
  EXPECT_EQ(usagePage(c, false), R"(prog is Does things.


  -a-very-long-option-name-indeed="0"
                               A long name
  -api-token=""                The token
  -config-file="/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf"
                               Read configuration from this array of files
  -config-file-strict="true"   Return an error if any of config-file files don't exist or can't be read from
  -help="false"                Show this usage message
  -help-json="false"           Show this usage message as JSON
  -parameter-store-prefix=""   Parameter store prefixes comma separated
  -say="a\"b\nc"               Says <type>/<interval> & more
  -version="false"             Show version and exit

  Flag                         Current value
--------------------------------------------
  -a-very-long-option-name-indeed "0"
  -api-token                   "<sensitive>"
  -config-file                 "/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf"
  -config-file-strict          "true"
  -help                        "false"
  -help-json                   "false"
  -parameter-store-prefix      ""
  -say                         "x\"y\n"
  -version                     "false"
)");
}

TEST_F(UsageTest, PageWithAllOptions) {
  const std::string page = usagePage(c, true);
  // Each piece begins and ends with a newline, so it matches a whole line, padding included. The
  // first three come from the upper half with defaults, the last two from the list of current
  // values.
  for (const char* line : {"\n  -build-version=\"false\"       Show build version and exit\n",
                           "\n  -h=\"false\"                   Show this usage message\n",
                           "\n  -secret-help=\"false\"         Print all\n",
                           "\n  -h                           \"false\"\n",
                           "\n  -build-version               \"false\"\n"}) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
  // Showing hidden options must not uncover sensitive values.
  EXPECT_EQ(page.find("s3cr3t"), std::string::npos);
}

TEST_F(UsageTest, JsonWithoutHiddenOptions) {
  EXPECT_EQ(
      usageJSONText(c, false, false),
      R"({"name":"prog","version":"1.0","synopsis":"Does things.\n",)"
      R"("buildVersion":"2024-05-01T12:00:00Z GNU-12.2.0 abc123","options":[)"
      R"({"name":"a-very-long-option-name-indeed","description":"A long name","default":"0"},)"
      R"({"name":"api-token","description":"The token","default":""},)"
      R"({"name":"config-file","description":"Read configuration from this array of files",)"
      R"("default":"/etc/zentrova/zt-docdb-control.conf,/etc/zentrova/global.conf"},)"
      R"({"name":"config-file-strict","description":"Return an error if any of config-file )"
      R"(files don't exist or can't be read from","default":"true"},)"
      R"({"name":"help","description":"Show this usage message","default":"false"},)"
      R"({"name":"help-json","description":"Show this usage message as JSON","default":"false"},)"
      R"({"name":"parameter-store-prefix","description":"Parameter store prefixes comma )"
      R"(separated","default":""},)"
      R"({"name":"say","description":"Says <type>/<interval> & more","default":"a\"b\nc"},)"
      R"({"name":"version","description":"Show version and exit","default":"false"}]})"
      "\n");
}

TEST_F(UsageTest, JsonWithAllOptionsTellsScopes) {
  const auto doc = nlohmann::ordered_json::parse(marshal(c, true));
  std::map<std::string, std::string> scopes;
  for (const auto& o : doc["options"]) scopes[o["name"]] = o["scope"];
  EXPECT_EQ(scopes, (std::map<std::string, std::string>{
                        {"a-very-long-option-name-indeed", "public"},
                        {"api-token", "public"},
                        {"build-version", "hidden"},
                        {"config-file", "public"},
                        {"config-file-strict", "public"},
                        {"h", "hidden"},
                        {"help", "public"},
                        {"help-json", "public"},
                        {"parameter-store-prefix", "public"},
                        {"say", "public"},
                        {"secret-help", "hidden"},
                        {"version", "public"},
                    }));
  // With hidden options each entry has name, description, default and scope; without them scope is
  // left out, since every option shown would be public.
  EXPECT_EQ(doc["options"][0].size(), 4u);
  EXPECT_EQ(nlohmann::ordered_json::parse(marshal(c, false))["options"][0].size(), 3u);
}

TEST_F(UsageTest, IndentedJson) {
  // An empty synopsis drops its key, so buildVersion follows version directly. An empty version or
  // build version is still written as "", as the test below shows.
  c.Synopsis.clear();
  const std::string text = usageJSONText(c, true, true);
  EXPECT_TRUE(text.starts_with(R"({
  "name": "prog",
  "version": "1.0",
  "buildVersion": "2024-05-01T12:00:00Z GNU-12.2.0 abc123",
  "options": [
    {
      "name": "a-very-long-option-name-indeed",
      "description": "A long name",
      "default": "0",
      "scope": "public"
    },
    {
)")) << text;
  EXPECT_TRUE(text.ends_with("\n    }\n  ]\n}\n")) << text;
}

TEST(UsageEmptyTest, NoOptionShownGivesAnEmptyArray) {
  Config c;
  c.Name = "p";
  c.Init();
  // These eight are all the options that Init adds, so nothing is left to show. An option newly
  // added there must be listed here too, or the empty results below no longer hold.
  c.hidden = {"config-file", "config-file-strict", "parameter-store-prefix",
              "version",     "build-version",      "help",
              "h",           "help-json"};
  EXPECT_EQ(usageJSONText(c, false, false),
            "{\"name\":\"p\",\"version\":\"\",\"buildVersion\":\"\",\"options\":[]}\n");
  // The empty array stays "[]" on one line even with indentation, and is never null or missing.
  EXPECT_EQ(usageJSONText(c, false, true),
            "{\n  \"name\": \"p\",\n  \"version\": \"\",\n  \"buildVersion\": \"\",\n"
            "  \"options\": []\n}\n");
  // The page keeps its frame without options: the name with an empty synopsis, then the heading
  // and ruler of the value list.
  EXPECT_EQ(usagePage(c, false),
            "p is \n\n\n  Flag                         Current value\n"
            "--------------------------------------------\n");
}

}  // namespace
}  // namespace zt::config
