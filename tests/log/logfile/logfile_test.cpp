/*
 * Exercises logFileWriter against real files in a temporary directory, with the clock replaced by
 * a value the tests set, so that the names of backups can be predicted. A test prepares the
 * directory, opens a writer, writes, and then compares the live file and the suffixes of its
 * backups with what it expects. The limits are a few bytes in most tests, so one short write is
 * enough to force a rotation. The capture of the standard streams is run in a child process,
 * because it redirects descriptors 1 and 2 of the process that opens the writer.
 */
#include "log/logfile/logfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testing/peers/process.h"

namespace zt::log::logfile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

// 2024-05-01 12:00:30 UTC: backups made at this instant are named ".20240501.1200".
const system_clock::time_point kNoon = sys_days{2024y / May / 1} + 12h + 30s;

class LogfileTest : public ::testing::Test {
 protected:
  // The clock callback reads now_ through this at each call, so a test that advances now_ also
  // moves the time of a writer that is already open. The writer must not outlive the fixture for
  // the same reason. std::move is required: w is a structured binding, which a return statement
  // does not move from on its own, and a unique_ptr cannot be copied.
  std::unique_ptr<logFileWriter> open(Options opts) {
    auto [w, err] = logFileWriter::New(path_, opts, [this] { return now_; });
    EXPECT_FALSE(err) << err.message();
    return std::move(w);
  }

  // A missing file also reads as an empty string, so where the expected content is "" the
  // existence has to be checked separately.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Replaces earlier content. The temporary stream is destroyed at the end of the statement, so
  // the bytes are in the file before the next line runs.
  static void put(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  // The names of the backups beside the live file, as their suffix after "app.log.".
  std::set<std::string> backupSuffixes() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      // "app.log." has 8 characters, so "app.log.20240501.1200" gives "20240501.1200". The live
      // file "app.log" lacks the last dot and is left out.
      if (name.starts_with("app.log.")) out.insert(name.substr(8));
    }
    return out;
  }

  // Must stay declared before dir_ and path_, whose initializers call it; members are initialized
  // in the order of declaration.
  peers::TempDir tmp_;
  const fs::path dir_ = tmp_.Path();
  // Not const, unlike dir_: some tests point it at a subdirectory, which they must do before
  // calling open().
  std::string path_ = tmp_.File("app.log");
  system_clock::time_point now_ = kNoon;
};

// The 90 bytes already on disk count towards the limit: 90 + 10 = 100 still fits, while 100 + 11 =
// 111 does not. The rotation comes before the write, so the eleven bytes land together in the new
// file and none of them in the backup.
TEST_F(LogfileTest, WriteUpToTheLimitAppendsAndOneMoreByteRotates) {
  put(path_, std::string(90, 'a'));
  auto w = open({.MaxSize = 100});

  auto [n, err] = w->Write(std::string(10, 'b'));
  EXPECT_FALSE(err);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(fs::file_size(path_), 100u) << "100 is not greater than 100";
  EXPECT_TRUE(backupSuffixes().empty());

  EXPECT_EQ(w->Write(std::string(11, 'c')).value, 11u);
  EXPECT_EQ(backupSuffixes(), std::set<std::string>{"20240501.1200"});
  EXPECT_EQ(read(path_ + ".20240501.1200"), std::string(90, 'a') + std::string(10, 'b'));
  EXPECT_EQ(read(path_), std::string(11, 'c'));
}

// The size check is the same for an empty live file: 0 + 13 > 10 rotates it away with nothing in
// it. The text is not split, so the new file ends up longer than the limit.
TEST_F(LogfileTest, FirstWriteLargerThanTheLimitLeavesAnEmptyBackup) {
  auto w = open({.MaxSize = 10});
  EXPECT_EQ(w->Write("0123456789abc").value, 13u);
  EXPECT_EQ(read(path_ + ".20240501.1200"), "");
  EXPECT_EQ(read(path_), "0123456789abc");
}

// Each line after the first overflows the limit of 5: 4 + 4, 4 + 6 and 6 + 5 bytes. Four writes
// therefore make three backups, and "four" stays in the live file until the write of "five" moves
// it out.
TEST_F(LogfileTest, RotationsWithinOneMinuteCountUp) {
  auto w = open({.MaxSize = 5});
  for (const char* line : {"one\n", "two\n", "three\n", "four\n"}) EXPECT_FALSE(w->Write(line).err);
  EXPECT_EQ(backupSuffixes(),
            (std::set<std::string>{"20240501.1200", "20240501.1200.1", "20240501.1200.2"}));
  EXPECT_EQ(read(path_ + ".20240501.1200"), "one\n");
  EXPECT_EQ(read(path_ + ".20240501.1200.1"), "two\n");
  EXPECT_EQ(read(path_ + ".20240501.1200.2"), "three\n");

  now_ += 1min;  // a new minute starts without a counter
  EXPECT_FALSE(w->Write("five\n").err);
  EXPECT_EQ(read(path_ + ".20240501.1201"), "four\n");
}

// The counter continues from what an earlier process left on disk: with ".3" as the newest backup
// of this minute the next one is ".4", not the free ".1". The first two rows differ only in
// maxBackups, as the numbering must not depend on whether old backups are being deleted.
TEST_F(LogfileTest, FirstRotationContinuesTheNewestBackupOnDisk) {
  struct Row {
    int maxBackups;
    std::set<std::string> existing;
    std::string want;  // the suffix of the backup made by the first rotation
  };
  const Row rows[] = {
      {0, {"20240501.1200", "20240501.1200.3", "20240430.0900.7"}, "20240501.1200.4"},
      {5, {"20240501.1200", "20240501.1200.3", "20240430.0900.7"}, "20240501.1200.4"},
      // The counter compares as a number: ".10" is newer than ".9".
      {0, {"20240501.1200.9", "20240501.1200.10"}, "20240501.1200.11"},
      // An older newest backup: the new minute starts without a counter.
      {0, {"20240430.0900.7"}, "20240501.1200"},
      // Names that only look like backups are not taken into account.
      {0, {"20240501.1200.gz", "20240501.1200.3x", "2024050a.1200"}, "20240501.1200"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    // Clears the live file as well, so every row starts from an empty one and the two bytes of
    // "xy" against a limit of 1 rotate at the first write.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    for (const std::string& s : r.existing) put(path_ + "." + s, "old");
    auto w = open({.MaxSize = 1, .MaxBackups = r.maxBackups});
    EXPECT_FALSE(w->Write("xy").err);
    EXPECT_TRUE(fs::exists(path_ + "." + r.want));
    EXPECT_EQ(read(path_ + "." + r.want), "");
  }
}

// The backup made by the rotation counts towards the maximum. With 3 it survives beside the two
// newest old ones, with 1 it is alone, and with 0 or a negative number nothing is deleted. The row
// for 4 shows that ".10" outranks ".9" when the last place is given out.
TEST_F(LogfileTest, RotationKeepsMaxBackups) {
  const std::set<std::string> existing = {"20240101.0000",  "20240101.0000.9", "20240101.0000.10",
                                          "20240301.0900",  "20240401.2359",   "20240401.2359.gz",
                                          "20240401.23591x"};
  const std::set<std::string> foreign = {"20240401.2359.gz", "20240401.23591x"};
  struct Row {
    int maxBackups;
    std::set<std::string> kept;  // of the backups in `existing`
  };
  const Row rows[] = {
      {3, {"20240401.2359", "20240301.0900"}},
      {1, {}},
      {0,
       {"20240101.0000", "20240101.0000.9", "20240101.0000.10", "20240301.0900", "20240401.2359"}},
      {-1,
       {"20240101.0000", "20240101.0000.9", "20240101.0000.10", "20240301.0900", "20240401.2359"}},
      {4, {"20240401.2359", "20240301.0900", "20240101.0000.10"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.maxBackups);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    for (const std::string& s : existing) put(path_ + "." + s, "old");
    auto w = open({.MaxSize = 3, .MaxBackups = r.maxBackups});
    EXPECT_FALSE(w->Write("live").err);

    std::set<std::string> want = r.kept;
    want.insert(foreign.begin(), foreign.end());  // never counted nor deleted
    want.insert("20240501.1200");
    EXPECT_EQ(backupSuffixes(), want);
  }
}

// Read as a wildcard pattern, "a[1]*" would match names beginning with "a1" and not the directory
// itself, so the old backup would be missed. The neighbour shares the prefix "app.log" but not the
// dot after it, and has to survive although MaxBackups is 1.
TEST_F(LogfileTest, BackupsOfAPathWithWildcardCharactersAreFoundAndOnlyThose) {
  fs::create_directory(dir_ / "a[1]*");
  path_ = (dir_ / "a[1]*" / "app.log").string();
  const std::string neighbour = (dir_ / "a[1]*" / "app.logx.20240101.0000").string();
  put(neighbour, "not ours");
  put(path_ + ".20240101.0000", "old");

  auto w = open({.MaxSize = 1, .MaxBackups = 1});
  EXPECT_FALSE(w->Write("xy").err);
  EXPECT_FALSE(fs::exists(path_ + ".20240101.0000")) << "our old backup is deleted";
  EXPECT_TRUE(fs::exists(path_ + ".20240501.1200"));
  EXPECT_TRUE(fs::exists(neighbour));
}

// An open descriptor follows a renamed or deleted file, so without a check of the path at each
// write "second" would end up in moved.log.
TEST_F(LogfileTest, MovedOrDeletedFileIsRecreatedAtTheNextWrite) {
  auto w = open({});
  EXPECT_FALSE(w->Write("first\n").err);
  fs::rename(path_, dir_ / "moved.log");
  EXPECT_FALSE(w->Write("second\n").err);
  EXPECT_EQ(read(dir_ / "moved.log"), "first\n");
  EXPECT_EQ(read(path_), "second\n");

  fs::remove(path_);
  EXPECT_FALSE(w->Write("third\n").err);
  EXPECT_EQ(read(path_), "third\n");

  // Moved aside and replaced by another file, as an outside rotation tool does: the path exists
  // but is no longer our file, so it is reopened and appended to.
  fs::rename(path_, dir_ / "rotated.log");
  std::ofstream(path_) << "new\n";
  EXPECT_FALSE(w->Write("fourth\n").err);
  EXPECT_EQ(read(dir_ / "rotated.log"), "third\n");
  EXPECT_EQ(read(path_), "new\nfourth\n");
}

TEST_F(LogfileTest, NewFileIsCreatedWithMode0640AndAppendsToAnExistingOne) {
  // Pins the mask for the test: 022 takes no bit away from 0640, whereas an inherited 077 would
  // leave 0600 and fail the comparison. The mask belongs to the whole process, hence the restore
  // below.
  mode_t old = umask(022);
  {
    // The inner scope destroys this writer, so the next one opens a file that already holds "a"
    // and has to append to it.
    auto w = open({});
    EXPECT_FALSE(w->Write("a").err);
  }
  auto w = open({});
  EXPECT_FALSE(w->Write("b").err);
  umask(old);
  EXPECT_EQ(fs::status(path_).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read(path_), "ab");
}

// The two parts give different reasons for the same failure: a parent directory that does not
// exist, and a parent that is a regular file.
TEST_F(LogfileTest, MissingDirectoryIsAnErrorAndNoWriter) {
  auto [w, err] = logFileWriter::New((dir_ / "nope" / "app.log").string(), {});
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(err.message(),
            "open " + (dir_ / "nope" / "app.log").string() + ": no such file or directory");

  put(dir_ / "file", "");
  auto [w2, err2] = logFileWriter::New((dir_ / "file" / "app.log").string(), {});
  EXPECT_EQ(w2, nullptr);
  EXPECT_EQ(err2.message(), "open " + (dir_ / "file" / "app.log").string() + ": not a directory");
}

// Creating a file does not create its directory, so the reopen fails while "sub" is gone. The same
// writer object must recover once the directory is back, and the lost line is not kept for later:
// the file holds only "kept".
TEST_F(LogfileTest, FailedReopenLosesOnlyThatWriteAndTheNextOneTriesAgain) {
  fs::create_directory(dir_ / "sub");
  path_ = (dir_ / "sub" / "app.log").string();
  auto w = open({});
  fs::remove_all(dir_ / "sub");

  auto [n, err] = w->Write("lost\n");
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err.message(), "open " + path_ + ": no such file or directory");

  fs::create_directory(dir_ / "sub");
  auto [n2, err2] = w->Write("kept\n");
  EXPECT_FALSE(err2) << err2.message();
  EXPECT_EQ(n2, 5u);
  EXPECT_EQ(read(path_), "kept\n");
}

// 8 MiB against a limit of 1 MiB. The text goes into one file, and the returned count must cover
// all of it even if the system accepts it in several pieces.
TEST_F(LogfileTest, HugeWriteIsWrittenWhole) {
  auto w = open({.MaxSize = 1 << 20});
  const std::string big(8 << 20, 'z');
  auto [n, err] = w->Write(big);
  EXPECT_FALSE(err);
  EXPECT_EQ(n, big.size());
  EXPECT_EQ(fs::file_size(path_), big.size());
}

TEST_F(LogfileTest, CloseTwiceIsInvalidArgument) {
  auto w = open({});
  EXPECT_FALSE(w->Close());
  EXPECT_EQ(w->Close().message(), "invalid argument");
}

TEST_F(LogfileTest, CapturedStandardStreamsFollowTheFileAcrossRotationAndReopen) {
  // The child points its own descriptors 1 and 2 at the log file; the parent reads the files.
  auto child = [this] {
    auto [w, err] = logFileWriter::New(
        path_, {.MaxSize = 12, .CaptureStderr = true, .CaptureStdout = true}, [] { return kNoon; });
    // The exit code tells the parent which step failed: 2 for opening, 3 for a write. _Exit runs
    // no destructors, so the fixture's members are not torn down in the child while the parent
    // still needs the directory.
    if (err) std::_Exit(2);
    if (w->Write("live1\n").err) std::_Exit(3);
    (void)!::write(2, "err1\n", 5);
    if (w->Write("rotates\n").err) std::_Exit(3);  // 11 + 8 > 12
    (void)!::write(1, "out2\n", 5);
    // After this the descriptors 1 and 2 refer to a deleted file. The next Write must point them
    // at the recreated one, or "err3" would vanish with the old file.
    fs::remove(path_);
    if (w->Write("live3\n").err) std::_Exit(3);
    (void)!::write(2, "err3\n", 5);
    std::_Exit(0);
  };
  // Waits for the child to end, so the files are complete when they are read below.
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read(path_ + ".20240501.1200"), "live1\nerr1\n");
  EXPECT_EQ(read(path_), "live3\nerr3\n");
}

}  // namespace
}  // namespace zt::log::logfile
