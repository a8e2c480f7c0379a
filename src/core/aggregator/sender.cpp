/*
 * Moves samples from a queue to the aggregator. Both public senders make a client, arrange for its
 * closing, and loop until the queue is closed and drained. In each loop a Shipper turns a sample
 * into observations, encodes and writes them, and keeps the counters for the summary. What fails
 * to go out is dropped, not sent again. The final summary comes before the client is closed, while
 * Addr can still name a Unix client's path.
 */
#include "core/aggregator/sender.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "platform/error/cleanup.h"

namespace zt::aggregator {
namespace {

using runtime::Duration;
using runtime::Recv;
using runtime::Select;
using runtime::Time;
using telemetry::Observation;
using telemetry::Sample;

constexpr std::size_t kDatagramCut = 508;  // text datagrams are cut after the line reaching it
constexpr std::size_t kTextBufferSize = 1016;
constexpr std::size_t kStreamFrameSize = 7735;
constexpr std::size_t kPacketFrameSize = 508;
constexpr Duration kStep = std::chrono::milliseconds(29);
// This is 25 steps of 29 ms; what is still pending after this point of the second goes out
// together.
constexpr Duration kFlushAfter = std::chrono::milliseconds(725);

// The traffic counters, the self-metric and the observation list that every sender keeps.
class Shipper {
 public:
  Shipper(std::string name, Client& client, const Logger& logger, const std::string& agentName)
      : name_(std::move(name)),
        client_(client),
        logger_(logger),
        selfMetric_(agentName.empty() ? ""
                                      : "agents." + telemetry::ScrubMetricNameComponent(agentName) +
                                            ".metrics_sent.count") {}

  // Adds the self-metric to a sample that has points.
  void AddSelfMetric(Sample& s) const {
    if (s.Points.empty() || selfMetric_.empty()) return;
    // Counted before Put, so the self-metric leaves itself out: a sample of 3 other points gets
    // the value 3 and is then sent as 4 observations.
    const double count = static_cast<double>(s.Points.size());
    s.Put(selfMetric_, count, 'c');
  }

  // The sample's points as observations, valid until the next call.
  std::span<const Observation> Observations(const Sample& s) {
    obs_.clear();
    for (const auto& [name, p] : s.Points) {
      obs_.push_back(Observation{.Host = s.Host,
                                 .Name = name,
                                 .Value = p.Value,
                                 .Type = p.Type,
                                 .Timestamp = s.Timestamp,
                                 .Rate = 0});
    }
    return obs_;
  }

  // Writes the observations as frames of at most buffer.size() bytes.
  void WriteFrames(std::span<const Observation> obs, std::span<std::uint8_t> buffer) {
    while (!obs.empty()) {
      const telemetry::Frame f = telemetry::encodeObservationsBinbuf(obs, buffer);
      // Nothing could be encoded, so another round would get no further, and the rest of this
      // sample is dropped. cntWriteErrors_ does not count this; it shows as the last error.
      if (f.count == 0) {
        lastError_ = Error("encodeObservationsBinbuf returned 0");
        return;
      }
      auto [n, err] = client_.Write(buffer.first(f.size));
      if (err) {
        client_.Reset();
        ++cntWriteErrors_;
        lastError_ = std::move(err);
      } else if (n < f.size) {
        lastError_ =
            Error(fmt::format("error sending gob ({} obs {} bytes) to aggregator: sent {} bytes",
                              f.count, f.size, n));
        // A short write comes without an error, and the Unix client then keeps its connection, so
        // it must be dropped here for the next frame to start on a fresh stream.
        client_.Reset();
        ++cntWriteErrors_;
      }
      // These count what was offered, also when the write failed, and the observations are passed
      // over either way.
      cntMetrics_ += static_cast<std::int64_t>(f.count);
      cntBytes_ += static_cast<std::int64_t>(f.size);
      ++cntWrites_;
      obs = obs.subspan(f.count);
    }
  }

  // Writes the text lines of the observations as datagrams.
  void WriteLines(std::span<const Observation> obs, std::string& buffer) {
    for (const Observation& o : obs) {
      telemetry::encodeObservation(o, buffer);
      ++cntMetrics_;
      // With 500 bytes and a line feed held, a 40-byte line makes 541, which go out as one
      // datagram: the cut comes after a whole line, never inside one. With 467 bytes held, the
      // same line ends at 507 and gets a line feed to wait for the next.
      if (buffer.size() >= kDatagramCut) {
        writeDatagram(buffer);
      } else {
        buffer += '\n';
      }
    }
    // Sends what is left, so a datagram does not mix samples and the buffer is empty again for the
    // next call.
    if (!buffer.empty()) writeDatagram(buffer);
  }

  // Logs the counters and starts them afresh.
  void Summary(bool exiting) {
    if (logger_) {
      logger_->Printf(
          "{}({}){}: cntMetrics={}  cntBytes={}  cntWrites={}  cntWriteErrors={} (last error: {})",
          name_, client_.Addr(), exiting ? " (exiting)" : "", cntMetrics_, cntBytes_, cntWrites_,
          cntWriteErrors_, lastError_ ? lastError_.message() : "<nil>");
    }
    cntMetrics_ = cntBytes_ = cntWrites_ = cntWriteErrors_ = 0;
    lastError_ = Error();
  }

 private:
  // Clears the buffer whatever the outcome, so failed lines are lost. It calls no Reset, as text
  // goes through packet-oriented clients, where Reset does nothing.
  void writeDatagram(std::string& buffer) {
    auto [n, err] =
        client_.Write({reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()});
    ++cntWrites_;
    cntBytes_ += static_cast<std::int64_t>(buffer.size());
    if (err) {
      ++cntWriteErrors_;
      lastError_ = std::move(err);
    } else if (n < buffer.size()) {
      ++cntWriteErrors_;
      lastError_ = Error(fmt::format("error sending packet ({} bytes) to aggregator: sent {} bytes",
                                     buffer.size(), n));
    }
    buffer.clear();
  }

  const std::string name_;
  Client& client_;
  const Logger& logger_;
  const std::string selfMetric_;
  std::vector<Observation> obs_;
  std::int64_t cntMetrics_ = 0;
  std::int64_t cntBytes_ = 0;
  std::int64_t cntWrites_ = 0;
  std::int64_t cntWriteErrors_ = 0;
  Error lastError_;
};

// The next sample, none once the queue is closed and drained; logs the summary when it is due.
std::optional<Sample> nextSample(Samples& samples, runtime::Ticker& summary, Shipper& ship) {
  for (;;) {
    std::optional<Sample> s;
    std::optional<Time> t;
    // Select gives the place of the ready case: 0 is the samples queue, where an empty s means
    // closed and drained. A due summary is logged and the wait begins again.
    if (Select(Recv(samples, s), Recv(summary.C(), t)) == 0) return s;
    ship.Summary(false);
  }
}

// The client for uri, or the end of the process.
std::unique_ptr<Client> makeClient(const std::string& uri, const Logger& logger) {
  auto [client, err] = NewClient("auto", uri);
  if (err) {
    if (logger) logger->Fatalln("unable to create client for", uri, ":", err.message());
    Panic("unable to create client");
  }
  // client is a structured binding, which a return does not move from by itself, and a unique_ptr
  // cannot be copied.
  return std::move(client);
}

// On every way out of a sender: the client closed (nothing more goes through it either way), then
// the token put.
auto leaving(Client& client, ExitQueue* exited) {
  // The token goes last, so whoever receives it finds the client already closed. The client is
  // held by reference, so this must run before its owner is destroyed.
  return [&client, exited] {
    std::ignore = client.Close();
    if (exited) exited->send(1);
  };
}

void sendGobsToAggregatorStream(Samples& samples, const Logger& logger, Client& client,
                                const std::string& agentName, const detail::Timing& timing) {
  Shipper ship("sendGobsToAggregatorStream", client, logger, agentName);
  runtime::Ticker summary(timing.summaryEvery);
  std::vector<std::uint8_t> buffer(kStreamFrameSize);
  while (std::optional<Sample> s = nextSample(samples, summary, ship)) {
    ship.AddSelfMetric(*s);
    ship.WriteFrames(ship.Observations(*s), buffer);
  }
  ship.Summary(true);
}

void sendGobsToAggregatorPacket(Samples& samples, const Logger& logger, Client& client,
                                const std::string& agentName, const detail::Timing& timing) {
  Shipper ship("sendGobsToAggregatorPacket", client, logger, agentName);
  runtime::Ticker summary(timing.summaryEvery);
  // The steps run only while samples wait: a sender with nothing pending never wakes. Each run
  // of steps starts at a random point of the first step, so that agents started together spread.
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(timing.now().time_since_epoch());
  std::mt19937_64 rng(static_cast<std::uint64_t>(ns.count()));
  std::optional<runtime::Ticker> stepTicker;
  // Nothing is ever sent here and it is not closed, so receiving from it never becomes ready; it
  // lets the Select below keep its three cases while no steps run.
  runtime::Chan<Time> noSteps;
  std::array<std::uint8_t, kPacketFrameSize> buffer;
  std::vector<Sample> pending;  // samples of the current second, oldest first
  auto send = [&](const Sample& s) { ship.WriteFrames(ship.Observations(s), buffer); };
  auto sendPending = [&] {
    for (const Sample& s : pending) send(s);
    pending.clear();
  };
  // The wall clock's position within its second, and that second.
  auto clock = [&] {
    const auto sinceEpoch = timing.now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    return std::pair{Duration(sinceEpoch - secs), static_cast<ts::Ts>(secs.count())};
  };

  for (;;) {
    std::optional<Time> step;
    std::optional<Sample> s;
    std::optional<Time> t;
    if (pending.empty()) {
      stepTicker.reset();
    } else if (!stepTicker && !timing.steps) {
      stepTicker.emplace(
          kStep, Duration(std::uniform_int_distribution<std::int64_t>(0, kStep.count() - 1)(rng)));
    }
    runtime::Chan<Time>& steps = timing.steps ? *timing.steps
                                 : stepTicker ? stepTicker->C()
                                              : noSteps;
    const int which = Select(Recv(steps, step), Recv(samples, s), Recv(summary.C(), t));
    if (which == 0) {
      const Duration n = clock().first;
      // Nothing goes out on a step in the first 29 ms of a second. After that each step sends one
      // sample, the oldest, up to 725 ms; a later step sends all that remain.
      if (n <= kStep || pending.empty()) continue;
      if (n > kFlushAfter) {
        sendPending();
      } else {
        send(pending.front());
        pending.erase(pending.begin());
      }
    } else if (which == 1) {
      if (!s) break;
      ship.AddSelfMetric(*s);
      const auto [n, second] = clock();
      // At 1000.300 s a sample stamped 999 is late and goes at once, ahead of the pending ones,
      // while one stamped 1000 is queued. At 1000.800 s a sample stamped 1000 goes out right after
      // the pending ones, which keeps their order.
      if (s->Timestamp < second) {
        send(*s);
      } else if (n < kFlushAfter) {
        pending.push_back(std::move(*s));
      } else {
        sendPending();
        send(*s);
      }
    } else {
      ship.Summary(false);
    }
  }
  // The queue may close in mid-second; without this the pending samples would be lost. The summary
  // must follow so that it counts them.
  sendPending();
  ship.Summary(true);
}

}  // namespace

namespace detail {

void SendToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                      const std::string& agentName, const Logger& logger, const Timing& timing) {
  std::unique_ptr<Client> client = makeClient(uri, logger);
  Cleanup leave(leaving(*client, exited));
  if (!client->IsPacketOriented()) Panic("plain over unix socket not yet supported");

  Shipper ship("SendToAggregator", *client, logger, agentName);
  runtime::Ticker summary(timing.summaryEvery);
  std::string buffer;
  buffer.reserve(kTextBufferSize);
  while (std::optional<Sample> s = nextSample(samples, summary, ship)) {
    if (s->Points.empty()) continue;
    ship.AddSelfMetric(*s);
    ship.WriteLines(ship.Observations(*s), buffer);
  }
  ship.Summary(true);
}

void SendGobsToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                          const std::string& agentName, const Logger& logger,
                          const Timing& timing) {
  std::unique_ptr<Client> client = makeClient(uri, logger);
  Cleanup leave(leaving(*client, exited));
  // The capture client calls itself packet-oriented, so it too gets paced frames of at most 508
  // bytes.
  if (client->IsPacketOriented()) {
    sendGobsToAggregatorPacket(samples, logger, *client, agentName, timing);
  } else {
    sendGobsToAggregatorStream(samples, logger, *client, agentName, timing);
  }
}

}  // namespace detail

void SendToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                      const std::string& agentName, const Logger& logger) {
  // The temporary Timing lives until this call returns, and the sender uses its reference no
  // longer than that.
  detail::SendToAggregator(samples, exited, uri, agentName, logger, detail::Timing{});
}

void SendGobsToAggregator(Samples& samples, ExitQueue* exited, const std::string& uri,
                          const std::string& agentName, const Logger& logger) {
  detail::SendGobsToAggregator(samples, exited, uri, agentName, logger, detail::Timing{});
}

}  // namespace zt::aggregator
