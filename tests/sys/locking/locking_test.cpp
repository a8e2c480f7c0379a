/*
 * Checks LockProcess from both sides: taking a lock, and being refused one that is held. Attempts
 * that should not leave the test process holding a lock run in a forked child, whose exit status
 * tells the outcome and whose exit gives the lock up.
 */
#include "sys/locking/locking.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testing/peers/process.h"

namespace zt::sys::locking {
namespace {

class LockingTest : public ::testing::Test {
 protected:
  // Runs LockProcess in a child process and returns its exit status (0 when locked).
  int lockInChild(const std::string& dir, const std::string& name) {
    pid_t pid = fork();
    // _exit skips the exit handlers and destructors that the child has copied from the test
    // process, among them that of tmp_.
    if (pid == 0) _exit(LockProcess(dir, name) ? 5 : 0);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  peers::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(LockingTest, CreatesDirectoriesAndAReadOnlyLockFileThatStays) {
  const std::string dir = dir_ + "/a/b";
  EXPECT_EQ(lockInChild(dir, "zt-docdb-control_7"), 0);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~umask(umask(0)));
  ASSERT_EQ(stat((dir + "/zt-docdb-control_7").c_str(), &st), 0) << "left behind after exit";
  EXPECT_EQ(st.st_mode & 0777, 0400);
  // The file now exists with mode 0400, so this run covers opening it rather than creating it.
  EXPECT_EQ(lockInChild(dir, "zt-docdb-control_7"), 0) << "the next start opens it again";
}

TEST_F(LockingTest, SecondHolderFailsAtOnce) {
  ASSERT_FALSE(LockProcess(dir_, "zt-docdb-control_1"));
  EXPECT_EQ(lockInChild(dir_, "zt-docdb-control_1"), 5);
  EXPECT_EQ(lockInChild(dir_, "zt-docdb-control_2"), 0) << "another host id, another file";
  // Refused even within the process that holds the lock, so a repeated call is not harmless.
  Error err = LockProcess(dir_, "zt-docdb-control_1");  // a second open of the same file
  EXPECT_EQ(err.message(), "resource temporarily unavailable");
  EXPECT_EQ(err.errnum(), EWOULDBLOCK);
}

TEST_F(LockingTest, DirectoryThatCannotBeCreatedIsFatal) {
  std::ofstream(dir_ + "/file") << "x";
  // Here LockProcess exits instead of returning an error. The message has the full path in
  // parentheses and then the component at which mkdir failed.
  EXPECT_EXIT(LockProcess(dir_ + "/file/sub", "x"), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] pid\\[[0-9]+\\] error creating locking directory \\(" + dir_ +
                  "/file/sub\\): mkdir " + dir_ + "/file: not a directory");
}

}  // namespace
}  // namespace zt::sys::locking
