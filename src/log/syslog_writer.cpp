/*
 * Sends each line to a local syslog socket as one stamped message, dialling again when the
 * connection fails. Write composes the message, tries the connection it holds, and on failure lets
 * connect look for a listening path and sends once more. conn_ is the only changing state; it is
 * empty after a failed connect, so the next Write starts by dialling.
 */
#include "log/syslog_writer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

namespace zt::log {
namespace {

// The local time as "Mmm dd hh:mm:ss", the day padded with a space; English month names.
void appendStamp(Buffer& out) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // The fifth of January gives "Jan  5", which keeps the stamp at a fixed width.
  fmt::format_to(std::back_inserter(out), "{} {:>2} {:02d}:{:02d}:{:02d}", kMonths[tm.tm_mon],
                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A socket of the type connected to the path, or none.
os::FileDescriptor dialUnix(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be strictly shorter, so that the zeroed addr leaves a terminating zero: with a
  // 108-byte sun_path, at most 107 bytes fit.
  if (path.size() >= sizeof addr.sun_path) return {};
  std::memcpy(addr.sun_path, path.data(), path.size());
  os::FileDescriptor fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

}  // namespace

const std::vector<std::string>& SyslogWriter::DefaultPaths() {
  static const std::vector<std::string> paths = {"/dev/log", "/var/run/syslog", "/var/run/log"};
  return paths;
}

Result<std::unique_ptr<SyslogWriter>> SyslogWriter::Dial(int priority, std::string tag,
                                                         std::vector<std::string> paths) {
  std::unique_ptr<SyslogWriter> w(new SyslogWriter(priority, std::move(tag), std::move(paths)));
  if (Error err = w->connect()) return {nullptr, err};
  return {std::move(w), Error()};
}

SyslogWriter::SyslogWriter(int priority, std::string tag, std::vector<std::string> paths)
    : priority_(priority), tag_(std::move(tag)), paths_(std::move(paths)) {}

SyslogWriter::~SyslogWriter() = default;

Error SyslogWriter::Write(std::string_view line) {
  Buffer msg;
  auto out = std::back_inserter(msg);
  fmt::format_to(out, "<{}>", priority_);
  appendStamp(msg);
  fmt::format_to(out, " {}[{}]: {}", tag_, ::getpid(), line);
  if (line.empty() || line.back() != '\n') msg.push_back('\n');
  const std::string_view message(msg.data(), msg.size());

  // An Error tests true on failure, so this returns once the message is out. Otherwise the whole
  // message goes again, with the stamp it already has.
  if (conn_.valid() && !send(message)) return Error();
  if (Error err = connect()) return err;
  return send(message);
}

Error SyslogWriter::connect() {
  conn_.reset();
  for (const std::string& path : paths_) {
    // A listening socket has one type and refuses the other, so both are tried on a path before
    // the next path.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
      if ((conn_ = dialUnix(path, type)).valid()) return Error();
    }
  }
  return Error("Unix syslog delivery error");
}

Error SyslogWriter::send(std::string_view message) {
  // send rather than os::WriteAll: a stream whose reader is gone must not raise SIGPIPE.
  while (!message.empty()) {
    const ssize_t n = os::RetryEINTR(
        [&] { return ::send(conn_.get(), message.data(), message.size(), MSG_NOSIGNAL); });
    if (n < 0) return Error(ErrnoText(errno));
    // A stream may take only part of the message; the rest goes in the next round.
    message.remove_prefix(static_cast<std::size_t>(n));
  }
  return Error();
}

}  // namespace zt::log
