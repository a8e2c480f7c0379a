/*
 * Checks SyslogWriter, and the logger on top of it, by receiving what they send on Unix sockets in
 * a temporary directory. Most tests bind a Listener, dial its path, write, and match the message
 * against a regular expression, because the time stamp varies. The last test starts rsyslogd
 * instead and searches the file it writes. A socket has to be bound before it is dialled. The
 * tests that call UseSyslogAt work on the writer and level shared by the whole logger, not on a
 * local object.
 */
#include "log/syslog_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "testing/peers/process.h"

namespace zt::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kPidNumber = std::to_string(::getpid());
// The day is padded with a space rather than a zero, as in "May  1 12:00:30", hence the space in
// the class before its last digit.
const std::string kSyslogStamp = R"([A-Z][a-z]{2} [ 1-3]\d \d{2}:\d{2}:\d{2})";

// A stand-in for the syslog daemon: a Unix datagram or stream socket bound at a path.
class Listener {
 public:
  // Binding creates a file at the path and fails if one is already there, so two listeners cannot
  // share a path at the same time.
  Listener(const std::string& path, int type) : path_(path), type_(type) {
    fd_ = ::socket(AF_UNIX, type, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is held back, so the path stays terminated; a longer
    // one would be cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    // Once the socket listens, the kernel completes connections from its queue. A test can
    // therefore dial and write in its only thread before Receive accepts anything.
    if (type == SOCK_STREAM) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
  }
  // Closing a Unix socket leaves its file behind; the unlink lets a later Listener bind the same
  // path.
  ~Listener() {
    if (conn_ >= 0) ::close(conn_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  // The next message received (for a stream, what the next read returns), or none within 5 s.
  std::optional<std::string> Receive() {
    // The connection is accepted at the first call and kept for the following ones, so only one
    // client is served. A datagram socket has no connections and is read directly.
    if (type_ == SOCK_STREAM && conn_ < 0) {
      if (!readable(fd_)) return std::nullopt;
      conn_ = ::accept(fd_, nullptr, nullptr);
    }
    int from = type_ == SOCK_STREAM ? conn_ : fd_;
    if (!readable(from)) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(from, buf, sizeof buf, 0);
    // Zero bytes is not a failure: a stream closed by its peer gives an empty string, not nullopt.
    if (n < 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
  }

 private:
  // A timeout (0) and a failed poll (-1) both count as not readable. A hang-up counts as readable
  // and is left for the read to report.
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }

  std::string path_;
  int type_;
  int fd_;
  int conn_ = -1;
};

class SyslogWriterTest : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return dir_.File(name); }

  peers::TempDir dir_;
};

// A datagram socket keeps the borders between messages, so each Receive returns exactly one write.
// The 6 given to Dial comes back as "<6>", and a newline is added only where the text lacks one.
TEST_F(SyslogWriterTest, EachWriteIsOneMessageInTheSyslogFormat) {
  Listener daemon(at("log.sock"), SOCK_DGRAM);
  auto [w, err] = SyslogWriter::Dial(6, "zt-docdb-control_42", {at("log.sock")});
  ASSERT_FALSE(err) << err.message();

  EXPECT_FALSE(w->Write("[INFO] pid[1] hello"));
  EXPECT_FALSE(w->Write("already ends\n"));
  std::optional<std::string> first = daemon.Receive(), second = daemon.Receive();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(
      std::regex_match(*first, std::regex("<6>" + kSyslogStamp + R"( zt-docdb-control_42\[)" +
                                          kPidNumber + R"(\]: \[INFO\] pid\[1\] hello\n)")))
      << *first;
  EXPECT_TRUE(std::regex_match(*second, std::regex(".*\\]: already ends\n")))
      << "no second newline: " << *second;
}

// The paths are tried in order: one does not exist, one is a regular file, and the third is a
// stream socket, which refuses a datagram connection and so has to be dialled as a stream. The
// working datagram socket after it must not be preferred.
TEST_F(SyslogWriterTest, TheFirstPathThatAcceptsIsUsed) {
  std::ofstream(at("plain-file")) << "";
  Listener stream(at("stream.sock"), SOCK_STREAM);
  Listener dgram(at("dgram.sock"), SOCK_DGRAM);
  auto [w, err] = SyslogWriter::Dial(
      6, "t", {at("missing.sock"), at("plain-file"), at("stream.sock"), at("dgram.sock")});
  ASSERT_FALSE(err) << err.message();
  EXPECT_FALSE(w->Write("over the stream"));
  std::optional<std::string> got = stream.Receive();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ends_with("]: over the stream\n")) << *got;
}

TEST_F(SyslogWriterTest, NoDaemonIsAnError) {
  auto [w, err] = SyslogWriter::Dial(6, "t", {at("missing.sock"), at("also-missing.sock")});
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(err.message(), "Unix syslog delivery error");
}

// A connected datagram socket stays tied to the old socket even when a new one is bound at the
// same path. The first write after the restart thus fails inside the writer, which has to dial
// again and resend for the caller to see success.
TEST_F(SyslogWriterTest, FailedWriteReconnectsOnceAndRetries) {
  const std::string path = at("log.sock");
  auto daemon = std::make_unique<Listener>(path, SOCK_DGRAM);
  auto [w, err] = SyslogWriter::Dial(6, "t", {path});
  ASSERT_FALSE(err);

  // Needed before the assignment below, which would otherwise build the new Listener first, while
  // the old one still occupies the path.
  daemon.reset();  // the daemon restarts
  daemon = std::make_unique<Listener>(path, SOCK_DGRAM);
  EXPECT_FALSE(w->Write("after restart"));
  std::optional<std::string> got = daemon->Receive();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ends_with("]: after restart\n")) << *got;

  daemon.reset();  // gone for good: the line is lost, the caller goes on
  // Here the reconnect fails as well, so the error reaches the caller. The writer must remain
  // usable: the next Write dials once more and finds the new daemon.
  EXPECT_TRUE(w->Write("lost"));
  daemon = std::make_unique<Listener>(path, SOCK_DGRAM);
  EXPECT_FALSE(w->Write("back"));
  got = daemon->Receive();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->ends_with("]: back\n")) << *got;
}

TEST_F(SyslogWriterTest, LoggerOnSyslogHasNoDateButKeepsTheSourcePosition) {
  Listener daemon(at("log.sock"), SOCK_DGRAM);
  // Kept to show that a failed UseSyslogAt leaves the very same writer object in place.
  std::shared_ptr<LineWriter> before = Writer();
  const std::vector<std::string> none = {at("missing.sock")};
  EXPECT_EQ(detail::UseSyslogAt("tag", none).message(), "Unix syslog delivery error");
  EXPECT_EQ(Writer(), before) << "a failed choice keeps the current writer";

  const std::vector<std::string> paths = {at("log.sock")};
  ASSERT_FALSE(detail::UseSyslogAt("zt-docdb-control_7", paths));
  SetLevel(4);
  Println("plain");
  SetLevel(7);
  // Holds the line number of the Warnf call, which must therefore stay directly below.
  const int line = __LINE__ + 1;
  Warnf("with {}", "position");
  SetLevel(4);

  std::optional<std::string> first = daemon.Receive(), second = daemon.Receive();
  ASSERT_TRUE(first && second);
  // The logger's own text has to follow "]: " at once, so a date added by the logger would break
  // the match. At level 7 the source position comes first, at level 4 it is absent.
  const std::string head = "<6>" + kSyslogStamp + R"( zt-docdb-control_7\[)" + kPidNumber + R"(\]: )";
  EXPECT_TRUE(
      std::regex_match(*first, std::regex(head + R"(\[INFO\] pid\[)" + kPidNumber + R"(\] plain\n)")))
      << *first;
  EXPECT_TRUE(std::regex_match(
      *second, std::regex(head + "syslog_writer_test\\.cpp:" + std::to_string(line) +
                          R"(: \[WARN\] pid\[)" + kPidNumber + R"(\] with position\n)")))
      << *second;
}

// The real daemon: rsyslogd in the foreground with a configuration of the test's own, taking
// messages on a socket in the test's directory and writing them to a file there.
class Rsyslogd {
 public:
  explicit Rsyslogd(const fs::path& dir) : dir_(dir) {}
  // The check matters because kill with -1 signals every process the user may signal. Waiting for
  // the child makes sure that it has ended before the fixture removes the directory it writes to.
  ~Rsyslogd() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string Socket() const { return (dir_ / "log.sock").string(); }
  std::string Messages() const { return (dir_ / "messages").string(); }

  // Starts the daemon and waits for its socket; the reason when it cannot be started.
  std::optional<std::string> Start() {
    const char* binary = nullptr;
    for (const char* candidate : {"/usr/sbin/rsyslogd", "/sbin/rsyslogd"}) {
      if (::access(candidate, X_OK) == 0) binary = candidate;
    }
    if (!binary) return "rsyslogd is not installed (Debian package rsyslog)";
    const std::string conf = (dir_ / "rsyslog.conf").string();
    // The stream closes at the end of the statement, so the configuration is complete before the
    // daemon starts. SysSock.Use="off" keeps the daemon away from the machine's own log socket.
    std::ofstream(conf) << "global(workDirectory=\"" << dir_.string() << "\")\n"
                        << "module(load=\"imuxsock\" SysSock.Use=\"off\")\n"
                        << "input(type=\"imuxsock\" Socket=\"" << Socket() << "\")\n"
                        << "*.* action(type=\"omfile\" file=\"" << Messages()
                        << "\" template=\"RSYSLOG_TraditionalFileFormat\")\n";
    const std::string pidFile = (dir_ / "rsyslogd.pid").string();
    const std::string output = (dir_ / "rsyslogd.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: descriptor 1 is opened on the file first and then copied to 2, so both
    // outputs end up in rsyslogd.out, which the failure reasons below quote.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv points into these strings, so they must live unchanged until the spawn returns. With -n
    // the daemon stays in the foreground, which keeps pid_ the process to watch and to stop.
    std::vector<std::string> args = {binary, "-n", "-f", conf, "-i", pidFile};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, binary, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return std::string("cannot run rsyslogd: ") + std::strerror(rc);
    }
    // The socket file is the sign that the daemon is ready. The wait without blocking notices an
    // early exit, so a bad start is reported at once and not after 30 s.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
      if (fs::exists(Socket())) return std::nullopt;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        // The child has been reaped and its number may be reused, so the destructor must not
        // signal it.
        pid_ = -1;
        return "rsyslogd exited at start-up: " + read(output);
      }
    }
    return "rsyslogd did not open its socket within 30 s: " + read(output);
  }

  // A file that does not exist yet reads as empty, which lets a caller poll for it.
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

TEST_F(SyslogWriterTest, RealDaemonStoresTheLines) {
  Rsyslogd daemon(dir_.Path());
  // A daemon that cannot be started skips the test with the reason instead of failing it.
  if (std::optional<std::string> why = daemon.Start()) GTEST_SKIP() << *why;

  const std::vector<std::string> paths = {daemon.Socket()};
  ASSERT_FALSE(detail::UseSyslogAt("zt-docdb-control_99", paths));
  SetLevel(4);
  Println("hello from the agent");
  Warnf("second {}", 2);

  // The \S+ stands for the host name that the file template puts before the tag. A dot does not
  // match a newline here, so the second message must be on the line right after the first.
  const std::regex want("[A-Z][a-z]{2} [ 1-3]\\d \\d{2}:\\d{2}:\\d{2} \\S+ zt-docdb-control_99\\[" +
                        kPidNumber + "\\]: \\[INFO\\] pid\\[" + kPidNumber +
                        "\\] hello from the agent\n.*zt-docdb-control_99\\[" + kPidNumber +
                        "\\]: \\[WARN\\] pid\\[" + kPidNumber + "\\] second 2\n");
  std::string got;
  // The daemon writes its file in its own time, so the test polls. If the text never appears, the
  // check after the loop fails and shows what was found.
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    got = Rsyslogd::read(daemon.Messages());
    if (std::regex_search(got, want)) break;
  }
  EXPECT_TRUE(std::regex_search(got, want)) << got;
}

}  // namespace
}  // namespace zt::log
