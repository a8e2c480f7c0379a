/*
 * Receives metrics over a Unix stream or UDP, decodes them and stores the raw messages, the
 * observations and any errors for a test to inspect. Both transports end in the same storing step,
 * which runs the callback and then appends under one mutex. The stream reader must find frame
 * boundaries itself, while a datagram is taken as one message. Handlers and the UDP thread hold a
 * plain pointer to the sink, so its destructor stops the readers before the members go.
 */
#include "testing/aggregator/aggregator_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/runtime/task.h"

namespace zt::testing {
namespace {

// Reads width bytes, most significant first: the bytes 0x01 0x2c give 1 * 256 + 44 = 300. The
// caller must have checked that at + width lies within the view. The unsigned cast prevents sign
// extension from spoiling the higher bits.
std::uint64_t get(std::string_view b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Length 2, count 2, host 8 and timestamp 4 bytes.
constexpr std::size_t kHeader = 16;

// The length a frame at the front of bytes claims, when its header is there.
std::size_t frameLength(std::string_view b) { return b.size() < 2 ? 0 : get(b, 0, 2); }

}  // namespace

// Bytes after the claimed length are left alone, as they may start the next frame. One record
// named "cpu" makes a frame of 16 + 10 + 3 = 29 bytes. Any error discards the records decoded so
// far.
Result<DecodedFrame> DecodeFrame(std::string_view b) {
  if (b.size() < kHeader) return {{}, Error("frame header cut short")};
  const std::size_t size = get(b, 0, 2);
  const std::size_t count = get(b, 2, 2);
  if (size < kHeader || size > b.size()) {
    return {{},
            Error("frame length " + std::to_string(size) + " with " + std::to_string(b.size()) +
                  " bytes at hand")};
  }
  DecodedFrame f{.observations = {}, .size = size};
  const std::uint64_t host = get(b, 4, 8);
  const auto ts = static_cast<std::uint32_t>(get(b, 12, 4));
  std::size_t at = kHeader;
  for (std::size_t i = 0; i < count; ++i) {
    // Ten bytes are the fixed part of a record: value 8, type 1, name length 1. Bounds are checked
    // against the frame's length, not the buffer's, so a record cannot run into the next frame.
    if (at + 10 > size) return {{}, Error("record " + std::to_string(i) + " cut short")};
    const std::size_t nameLen = static_cast<std::uint8_t>(b[at + 9]);
    if (at + 10 + nameLen > size)
      return {{}, Error("name of record " + std::to_string(i) + " cut short")};
    f.observations.push_back(ReceivedObservation{.host = host,
                                                 .timestamp = ts,
                                                 .name = std::string(b.substr(at + 10, nameLen)),
                                                 .value = std::bit_cast<double>(get(b, at, 8)),
                                                 .type = b[at + 8]});
    at += 10 + nameLen;
  }
  // Catches a count that is too small: a 29-byte frame with count 0 would end at 16.
  if (at != size)
    return {{},
            Error("frame length " + std::to_string(size) + " but records end at " +
                  std::to_string(at))};
  return {std::move(f), {}};
}

// All or nothing: one bad line discards the observations of the whole text.
Result<std::vector<ReceivedObservation>> DecodeLines(std::string_view text) {
  std::vector<ReceivedObservation> out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string line(text.substr(0, eol));
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    std::vector<std::string> f;
    // The bound includes line.size(), so a trailing space yields an empty last field. An empty
    // line yields one empty field and is rejected by the count below.
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t sp = std::min(line.find(' ', at), line.size());
      f.push_back(line.substr(at, sp - at));
      at = sp + 1;
    }
    if (f.size() != 3 && f.size() != 4) return {{}, Error("bad line: " + line)};
    ReceivedObservation o;
    if (f.size() == 4) o.host = std::strtoull(f[0].c_str(), nullptr, 10);
    const std::size_t n = f.size();
    // Indexed from the end, so the same code serves lines with and without a host.
    o.name = f[n - 3];
    std::string value = f[n - 2];
    if (value.ends_with("us")) value.resize(value.size() - 2);
    char* end = nullptr;
    o.value = std::strtod(value.c_str(), &end);
    // The empty test is needed because strtod on an empty string stops at the terminator, which
    // would look like a full parse.
    if (value.empty() || *end != '\0' || f[n - 1].size() != 1)
      return {{}, Error("bad line: " + line)};
    o.type = f[n - 1][0];
    out.push_back(std::move(o));
  }
  return {std::move(out), {}};
}

// The address is set before the server exists, since the handler may run as soon as it does.
std::unique_ptr<AggregatorSink> AggregatorSink::ListenUnix(const std::string& path, bool read,
                                                           OnObservation cb) {
  std::unique_ptr<AggregatorSink> s(new AggregatorSink(std::move(cb)));
  s->address_ = path;
  AggregatorSink* self = s.get();
  s->server_ = std::make_unique<peers::TcpServer>(
      [self, read](peers::PeerConn& c) {
        if (read) {
          self->readStream(c);
        } else {
          std::ignore = self->stop_.recv();  // holds the connection, unread, until the sink stops
        }
      },
      path);
  return s;
}

// The port is left at zero, so the system picks a free one; getsockname then tells which, for the
// address.
std::unique_ptr<AggregatorSink> AggregatorSink::ListenUdp(OnObservation cb) {
  std::unique_ptr<AggregatorSink> s(new AggregatorSink(std::move(cb)));
  s->udpFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s->udpFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s->udpFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    Panic("udp sink: bind failed");
  }
  s->address_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Must exist before the thread starts, because the reader closes it on its way out.
  s->udpDone_ = std::make_unique<runtime::Chan<runtime::Unit>>();
  AggregatorSink* self = s.get();
  // A thread of its own, as a peer apart from the agent's scheduler.
  std::thread([self] { self->readDatagrams(); }).detach();
  return s;
}

// Closing stop_ first releases handlers that hold unread connections, before the server is
// destroyed. For UDP, stopping_ is set before the shutdown because the woken recv may return 0,
// which would otherwise pass for an empty datagram. Waiting on udpDone_ keeps the descriptor and
// the object alive until the reader has finished with them.
AggregatorSink::~AggregatorSink() {
  stop_.close();
  server_.reset();
  if (udpFd_ >= 0) {
    stopping_ = true;
    ::shutdown(udpFd_, SHUT_RDWR);  // wakes the reader
    std::ignore = udpDone_->recv();
    ::close(udpFd_);
  }
}

void AggregatorSink::readStream(peers::PeerConn& conn) {
  std::string pending;
  for (;;) {
    std::string more = conn.ReadSome();
    if (more.empty()) break;
    pending += more;
    // A read may hold part of a frame or several. With 40 bytes pending and a first length of 29,
    // one frame is decoded and 11 bytes wait for more. The lower bound guarantees that each round
    // removes something.
    while (frameLength(pending) >= kHeader && frameLength(pending) <= pending.size()) {
      auto [frame, err] = DecodeFrame(pending);
      // A frame that fails to decode is still skipped by its claimed length, so the next one
      // starts at the right place.
      const std::size_t size = err ? frameLength(pending) : frame.size;
      keep(pending.substr(0, size), {std::move(frame.observations), std::move(err)});
      pending.erase(0, size);
    }
    // A length below 16 gives no usable boundary to skip to, so everything pending is recorded as
    // one bad message and reading starts afresh.
    if (pending.size() >= 2 && frameLength(pending) < kHeader) {
      keep(std::exchange(pending, {}), {{}, Error("frame length below its header")});
    }
  }
}

void AggregatorSink::readDatagrams() {
  // Larger than the biggest UDP payload over IPv4, so no datagram is truncated.
  std::string buf(65536, '\0');
  for (;;) {
    ssize_t n = ::recv(udpFd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || stopping_) break;
    if (n == 0) continue;  // an empty datagram: a sender's probe
    std::string msg = buf.substr(0, static_cast<std::size_t>(n));
    // Text is told from a frame by its first two bytes: "ab" reads as 24930, which matches only a
    // message of exactly that length.
    if (frameLength(msg) == msg.size()) {
      auto [frame, err] = DecodeFrame(msg);
      keep(std::move(msg), {std::move(frame.observations), std::move(err)});
    } else {
      auto decoded = DecodeLines(msg);
      keep(std::move(msg), std::move(decoded));
    }
  }
  udpDone_->close();
}

// The callback runs before the lock is taken, so it may call the sink's getters without deadlock,
// but they do not show this message yet. The raw message is kept even when decoding failed.
void AggregatorSink::keep(std::string message, Result<std::vector<ReceivedObservation>> decoded) {
  if (cb_) {
    for (const ReceivedObservation& o : decoded.value) cb_(o);
  }
  std::lock_guard lock(mu_);
  messages_.push_back(std::move(message));
  if (decoded.err) errors_.push_back(decoded.err.message());
  observations_.insert(observations_.end(), decoded.value.begin(), decoded.value.end());
}

// Returns a copy made under the lock, as the two getters below do; separate calls may see
// different moments.
std::vector<ReceivedObservation> AggregatorSink::Observations() const {
  std::lock_guard lock(mu_);
  return observations_;
}

std::vector<std::string> AggregatorSink::Messages() const {
  std::lock_guard lock(mu_);
  return messages_;
}

std::vector<std::string> AggregatorSink::Errors() const {
  std::lock_guard lock(mu_);
  return errors_;
}

// A UDP sink has no server and reports 0.
int AggregatorSink::Connections() const { return server_ ? server_->Accepted() : 0; }

}  // namespace zt::testing
