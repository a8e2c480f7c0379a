/*
 * Checks how the shared credentials and config files are read, from INI text up to the profile
 * that an environment selects. ParseIni is tested on strings alone; the ProfileTest cases write
 * real files under a temporary HOME and go through SharedConfig::Load, then Selected or Find. A
 * profile is merged from both files, which spell its section differently: [dev] in credentials,
 * [profile dev] in config.
 */
#include "platform/aws/shared_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/os/os.h"

namespace zt::aws {
namespace {

namespace fs = std::filesystem;

TEST(SharedConfigTest, ParsesIni) {
  auto [s, err] = ParseIni(
      "# comment\n"
      "; comment\n"
      "[default]\n"
      "aws_access_key_id = AKID\n"
      "AWS_Secret_Access_Key=se=cret # not a comment\r\n"
      "\n"
      "[profile  dev ]\n"
      "region = eu-west-1\n"
      "s3 =\n"
      "  max_concurrent_requests = 20\n"
      "empty =\n");
  ASSERT_FALSE(err) << err.message();
  // Keys are put in lower case, values are not. A value runs from the first = to the end of the
  // line, so a later = or # belongs to it, but the carriage return does not. The indented line
  // under s3 is nested and is not kept as a key of the profile. Spaces around a section name go,
  // those inside stay.
  EXPECT_EQ(s,
            (IniSections{{"default",
                          {{"aws_access_key_id", "AKID"},
                           {"aws_secret_access_key", "se=cret # not a comment"}}},
                         {"profile  dev", {{"region", "eu-west-1"}, {"s3", ""}, {"empty", ""}}}}));
}

TEST(SharedConfigTest, IniErrorsNameTheLineButNotItsText) {
  struct Row {
    const char* text;
    const char* error;
  };
  // Lines count from 1. A missing = and an empty key give the same message, and neither repeats
  // the line, which may hold a secret.
  const Row rows[] = {
      {"[default]\naws_secret_access_key SECRET\n", "line 2: expected [section] or key = value"},
      {"[default\n", "line 1: section header without closing ]"},
      {"key = v\n", "line 1: key outside of any [section]"},
      {"[a]\n= SECRET\n", "line 2: expected [section] or key = value"},
  };
  for (const Row& r : rows) {
    auto [s, err] = ParseIni(r.text);
    EXPECT_EQ(err.message(), r.error) << r.text;
  }
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = fs::temp_directory_path() / ("aws_profile_test_" + std::to_string(getpid()));
    fs::create_directories(dir_ / ".aws");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream closes at the end of the statement, so the text is on disk before a test
  // loads it.
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  Environment Env(std::map<std::string, std::string> vars) {
    // Points the default paths at the test's directory, so the files of whoever runs the test are
    // not read. As emplace keeps an existing entry, a test could still pass its own HOME.
    vars.emplace("HOME", dir_.string());
    return Environment(std::move(vars));
  }
  // The profile that the environment selects from the files it names.
  Result<Profile> LoadProfile(const Environment& env) {
    auto [files, err] = SharedConfig::Load(env);
    if (err) return {{}, err};
    // This step can fail as well, when the environment names a profile that neither file has.
    return files.Selected(env);
  }
  fs::path dir_;
};

TEST_F(ProfileTest, DefaultFilesUnderHome) {
  Write(dir_ / ".aws/credentials", "[default]\naws_access_key_id = FROMCREDS\n");
  Write(dir_ / ".aws/config",
        "[default]\nregion = us-west-2\naws_access_key_id = FROMCONFIG\n"
        "[profile default]\nregion = eu-central-1\n");
  auto [p, err] = LoadProfile(Env({}));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(p.name, "default");
  EXPECT_EQ(p.Get("region"), "eu-central-1") << "[profile default] wins over [default]";
  // Both files set this key, and the credentials file wins over the config file.
  EXPECT_EQ(p.Get("aws_access_key_id"), "FROMCREDS");
}

TEST_F(ProfileTest, NamedProfileFromNamedFiles) {
  Write(dir_ / "creds", "[dev]\naws_access_key_id = DEVKEY\naws_secret_access_key = DEVSECRET\n");
  Write(dir_ / "conf", "[dev]\nregion = wrong\n[profile dev]\nregion = ap-south-1\n");
  // The ~ must expand to the HOME that Env sets, as the file exists only there.
  auto [p, err] = LoadProfile(Env({{"AWS_PROFILE", "dev"},
                                   {"AWS_SHARED_CREDENTIALS_FILE", "~/creds"},
                                   {"AWS_CONFIG_FILE", (dir_ / "conf").string()}}));
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(p.name, "dev");
  EXPECT_EQ(p.Get("aws_access_key_id"), "DEVKEY");
  EXPECT_EQ(p.Get("region"), "ap-south-1") << "a config file [dev] is not the profile dev";
}

TEST_F(ProfileTest, FindsAnyProfileByName) {
  Write(dir_ / ".aws/credentials", "[src]\naws_access_key_id = SRCKEY\n");
  Write(dir_ / ".aws/config",
        "[profile src]\nregion = eu-west-3\n[profile role]\nsource_profile = src\n");
  auto [files, err] = SharedConfig::Load(Env({}));
  ASSERT_FALSE(err) << err.message();
  std::optional<Profile> src = files.Find("src");
  ASSERT_TRUE(src);
  EXPECT_EQ(src->values, (std::map<std::string, std::string>{{"aws_access_key_id", "SRCKEY"},
                                                             {"region", "eu-west-3"}}));
  // The link to another profile is returned as a plain value; following it is left to the caller.
  EXPECT_EQ(files.Find("role")->Get("source_profile"), "src");
  EXPECT_FALSE(files.Find("default"));
  EXPECT_FALSE(files.Find("profile role")) << "a section's own name is not a profile name";
}

TEST_F(ProfileTest, MissingFilesAndProfiles) {
  auto [none, err] = LoadProfile(Env({}));
  EXPECT_FALSE(err) << "no files at all is no error";
  EXPECT_TRUE(none.values.empty());

  // A missing default is accepted above, but a profile asked for by name has to exist.
  auto [p, err2] = LoadProfile(Env({{"AWS_PROFILE", "nosuch"}}));
  EXPECT_EQ(err2.message(), "failed to get shared config profile, nosuch");

  // The bad line is in profile x while default is selected. Loading still fails, because the whole
  // file is parsed before a profile is chosen.
  Write(dir_ / ".aws/config", "[profile x]\nregion\n");
  auto [p3, err3] = LoadProfile(Env({}));
  EXPECT_EQ(err3.message(),
            (dir_ / ".aws/config").string() + ": line 2: expected [section] or key = value");
}

TEST_F(ProfileTest, UnreadableFileIsAnError) {
  // A directory in the file's place exists but cannot be read, which must not pass for a missing
  // file.
  fs::create_directories(dir_ / ".aws/credentials");
  auto [p, err] = LoadProfile(Env({}));
  EXPECT_EQ(err.message(), "read " + (dir_ / ".aws/credentials").string() + ": is a directory");

  fs::remove(dir_ / ".aws/credentials");
  // The header takes the file 10 bytes over the limit. The filler is one long comment line, valid
  // INI, so only the size can cause the error.
  std::ofstream(dir_ / ".aws/credentials") << "[default]\n"
                                           << std::string(os::kWholeReadLimit, '#');
  auto [big, bigErr] = LoadProfile(Env({}));
  EXPECT_EQ(bigErr.message(),
            "read " + (dir_ / ".aws/credentials").string() + ": larger than the limit of 4 MiB");
}

}  // namespace
}  // namespace zt::aws
