// A stand-in for the local aggregator agent: it listens on a Unix stream socket or on UDP at
// 127.0.0.1, keeps what arrives and decodes it, independently of the agent's own encoder.
//
// Binary frames: u16 length | u16 count | u64 host | u32 timestamp, then per record f64 value |
// u8 type | u8 name length | name (big-endian). Text lines: "[host ]name value type", a 't' value
// written with "us". Thread-safe; the destructor stops the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/runtime/chan.h"
#include "testing/peers/tcp_server.h"

namespace zt::testing {

struct ReceivedObservation {
  std::uint64_t host = 0;
  std::uint32_t timestamp = 0;  // 0 for text lines, which carry none
  std::string name;
  double value = 0;  // a text line's 't' value is in microseconds, as written
  char type = 0;
  friend bool operator==(const ReceivedObservation&, const ReceivedObservation&) = default;
};

// One whole frame at the front of bytes: its observations and its length. Errors for a frame
// that is cut short or whose length and records disagree.
struct DecodedFrame {
  std::vector<ReceivedObservation> observations;
  std::size_t size = 0;
};
Result<DecodedFrame> DecodeFrame(std::string_view bytes);

// The observations of text lines separated by line feeds (a last line may lack its line feed).
Result<std::vector<ReceivedObservation>> DecodeLines(std::string_view text);

class AggregatorSink {
 public:
  // Called for every observation as it is decoded, on the sink's own task.
  using OnObservation = std::function<void(const ReceivedObservation&)>;

  // A Unix stream socket at path that reads and decodes frames; with `read` false it accepts
  // connections and never reads from them.
  static std::unique_ptr<AggregatorSink> ListenUnix(const std::string& path, bool read = true,
                                                    OnObservation cb = nullptr);
  // A UDP socket on 127.0.0.1 (ephemeral port) that decodes each datagram as a frame when its
  // first two bytes give its length, else as text lines.
  static std::unique_ptr<AggregatorSink> ListenUdp(OnObservation cb = nullptr);
  ~AggregatorSink();

  // The socket path, or "127.0.0.1:port".
  std::string Address() const { return address_; }
  std::vector<ReceivedObservation> Observations() const;
  // Every datagram, or every frame of the stream, as it arrived.
  std::vector<std::string> Messages() const;
  // Decoding errors; the bytes that caused them are dropped.
  std::vector<std::string> Errors() const;
  // Stream connections accepted so far.
  int Connections() const;

 private:
  explicit AggregatorSink(OnObservation cb) : cb_(std::move(cb)) {}
  void readStream(peers::PeerConn& conn);
  void readDatagrams();
  void keep(std::string message, Result<std::vector<ReceivedObservation>> decoded);

  OnObservation cb_;
  std::string address_;
  mutable std::mutex mu_;
  std::vector<ReceivedObservation> observations_;  // guarded by mu_
  std::vector<std::string> messages_;              // guarded by mu_
  std::vector<std::string> errors_;                // guarded by mu_
  runtime::Chan<runtime::Unit> stop_;  // closed when the sink stops
  int udpFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<peers::TcpServer> server_;  // Unix sinks
  std::unique_ptr<runtime::Chan<runtime::Unit>> udpDone_;  // UDP sinks: closed by the reader
};

}  // namespace zt::testing
