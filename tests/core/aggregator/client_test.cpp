/*
 * Exercises the aggregator clients over real Unix and UDP sockets, plus the in-memory capture
 * client. A client is made from an address and then driven through Write, which reports a byte
 * count and an error together. A Unix client connects lazily, so an unreachable path shows up in
 * the result of Write and not at construction. The stream tests follow one client through
 * connecting, losing its peer, Reset and Close. The UDP test checks that each write stays a
 * message of its own.
 */
#include "core/aggregator/client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform/os/os.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/task.h"
#include "testing/aggregator/aggregator_sink.h"
#include "testing/peers/process.h"
#include "testing/peers/tcp_server.h"
#include "testing/poll/eventually.h"

namespace zt::aggregator {
namespace {

// The span borrows the characters, so the string must outlive the call. A temporary passed inside
// a Write expression lives until that expression ends, which is long enough.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(NewClient, AutoPicksUnixForPathsAndUdpOtherwise) {
  auto [unix, uerr] = NewClient("auto", "/run/x.sock");
  ASSERT_FALSE(uerr);
  EXPECT_FALSE(unix->IsPacketOriented());
  EXPECT_EQ(unix->Addr(), "/run/x.sock");
  // Creating the client succeeded although nothing could be reached at this path; the failure
  // appears only here, with no bytes counted.
  auto w = unix->Write(bytes("data"));
  EXPECT_EQ(w.err.message(), "UnixClient.Write: cannot connect");
  EXPECT_EQ(w.value, 0u);

  auto [udp, err] = NewClient("auto", "127.0.0.1:8034");
  ASSERT_FALSE(err) << err.message();
  EXPECT_TRUE(udp->IsPacketOriented());
  EXPECT_EQ(udp->Addr(), "127.0.0.1:8034");
  auto probe = udp->Write({});
  EXPECT_FALSE(probe.err) << probe.err.message();
  EXPECT_FALSE(udp->Close());

  auto [v6, v6err] = NewClient("udp6", "[::1]:8034");
  if (!v6err) {  // where the host has IPv6 at all
    EXPECT_EQ(v6->Addr(), "[::1]:8034");
  }
}

TEST(NewClient, BadUdpAddressesFail) {
  // One address has no port, one has a port name that does not resolve, and one lacks the colon
  // after the bracket.
  for (const char* addr : {"127.0.0.1", "127.0.0.1:nosuchport", "[::1]8034"}) {
    auto [c, err] = NewClient("auto", addr);
    EXPECT_TRUE(err) << addr;
    EXPECT_EQ(c, nullptr);
  }
}

TEST(NewClient, UnknownNetworkIsARuntimeFailure) {
  // A bad address comes back as an error value, but an unsupported network name throws.
  EXPECT_THAT([] { std::ignore = NewClient("tcp", "127.0.0.1:1"); },
              ::testing::ThrowsMessage<RuntimeFailure>("unsupported network type: tcp"));
}

TEST(NewClient, CaptureClientKeepsLines) {
  auto [c, err] = NewClient("udp6", kCaptureAddress);
  ASSERT_FALSE(err);
  EXPECT_EQ(c->Addr(), "dummy");
  EXPECT_TRUE(c->IsPacketOriented());
  // The count covers the caller's bytes only: "a" reports 1 although a line feed is stored after
  // it, while "b\n" already ends in one and gets no second.
  EXPECT_EQ(c->Write(bytes("a")).value, 1u);
  EXPECT_EQ(c->Write(bytes("b\n")).value, 2u);
  EXPECT_EQ(c->Write({}).value, 0u);
  EXPECT_EQ(CapturedBytes(), "a\nb\n");
  std::ignore = NewClient("unix", kCaptureAddress);
  EXPECT_EQ(CapturedBytes(), "");  // a new capture client starts empty

  // Bounded: past the limit the oldest lines go, and what is kept begins with a whole line.
  const std::string line(999, 'x');
  // The older client still writes into the buffer that the newer one emptied. Each write is 1
  // digit plus 999 x's, stored as 1001 bytes with its line feed; the last has i = 2999, hence the
  // digit 9 checked below.
  for (int i = 0; i < 3000; i++) std::ignore = c->Write(bytes(std::to_string(i % 10) + line));
  const std::string kept = CapturedBytes();
  EXPECT_LE(kept.size(), kCaptureLimit);
  // Leaves room for trimming to half the limit and then losing up to 1000 more bytes of a partly
  // cut line.
  EXPECT_GE(kept.size(), kCaptureLimit / 2 - 1000);
  EXPECT_EQ(kept.size() % 1001, 0u) << "whole lines only";
  EXPECT_EQ(kept.substr(kept.size() - 1001), "9" + line + "\n") << "the latest write is kept";
}

TEST(UnixClient, ClosedForGood) {
  std::unique_ptr<Client> c = UnixClient("/run/x.sock");
  EXPECT_FALSE(c->Close());
  EXPECT_FALSE(c->Close());
  // Close also forgets the address, and a later Write reports the closed state instead of trying
  // to connect.
  EXPECT_EQ(c->Addr(), "<nil>");
  EXPECT_EQ(c->Write(bytes("x")).err.message(), "UnixClient.Write: closed");
}

TEST(UnixClient, PathsThatAreNoSocketCannotConnect) {
  peers::TempDir dir;
  const std::string file = dir.Path() + "/plain";
  // If open fails it returns -1, and close(-1) fails too, so this one check covers both calls.
  ASSERT_EQ(close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  for (const std::string& path : {file, dir.Path(), "/" + std::string(200, 'p') + "/s"}) {
    EXPECT_EQ(UnixClient(path)->Write(bytes("x")).err.message(), "UnixClient.Write: cannot connect")
        << path;
  }
}

TEST(UnixClient, AnAggregatorThatStopsAcceptingCannotBeReached) {
  peers::TempDir dir;
  const std::string path = dir.File("full.sock");
  // A listener that never accepts: once its backlog is full, connecting would wait for good.
  os::FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroing the structure supplies the terminator, since the copy below takes only the characters
  // of the path.
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener.get(), 0), 0);
  std::vector<std::unique_ptr<Client>> clients;
  Error err;
  // The kernel may queue a connection or more even with a backlog of 0, so clients are added until
  // one is refused. If all 8 connected, err would stay empty and the check below would fail.
  for (int i = 0; i < 8 && !err; ++i) {
    clients.push_back(UnixClient(path));
    err = clients.back()->Write({}).err;
  }
  EXPECT_EQ(err.message(), "UnixClient.Write: cannot connect");
}

TEST(UnixClient, ConnectsOnFirstWriteAndAgainAfterThePeerLeft) {
  peers::TempDir dir;
  const std::string path = dir.Path() + "/aggr.sock";
  // Each connection reads one message and closes.
  std::mutex mu;
  // Filled by the server's handler and read by the test, hence the lock. Being declared before the
  // server, both are destroyed after it, so the handler's references stay valid.
  std::vector<std::string> got;
  peers::TcpServer server(
      [&](peers::PeerConn& conn) {
        std::string m = conn.ReadSome();
        std::lock_guard lock(mu);
        got.push_back(m);
      },
      path);
  std::unique_ptr<Client> c = UnixClient(path);
  EXPECT_EQ(server.Accepted(), 0);

  EXPECT_FALSE(c->Write({}).err);  // a probe only connects
  EXPECT_TRUE(testing::Eventually([&] { return server.Accepted() == 1; }));
  auto w = c->Write(bytes("one"));
  EXPECT_FALSE(w.err);
  EXPECT_EQ(w.value, 3u);
  EXPECT_TRUE(testing::Eventually([&] {
    std::lock_guard lock(mu);
    return got.size() == 1;
  }));

  // The peer has closed: writing fails (at once or once the close is seen), drops the connection,
  // and a later write connects anew.
  EXPECT_TRUE(testing::Eventually([&] { return static_cast<bool>(c->Write(bytes("lost")).err); }));
  // The polling stops at the first failed write, so "lost" opens no connection of its own, and
  // this write makes the second one.
  EXPECT_FALSE(c->Write(bytes("two")).err);
  EXPECT_TRUE(testing::Eventually([&] { return server.Accepted() == 2; }));

  // Reset drops a working connection too.
  c->Reset();
  EXPECT_FALSE(c->Write(bytes("three")).err);
  EXPECT_TRUE(testing::Eventually([&] { return server.Accepted() == 3; }));
  EXPECT_FALSE(c->Close());
}

// An aggregator that does not read makes the writing task wait for room, not the other tasks.
TEST(UnixClient, AWriteThatWaitsForRoomLetsTheOtherTasksRun) {
  peers::TempDir dir;
  const std::string path = dir.Path() + "/slow.sock";
  const std::string block(4 << 20, 'x');  // far more than the socket buffers hold
  runtime::Chan<runtime::Unit> release(1);
  std::atomic<std::size_t> read{0};
  peers::TcpServer server(
      [&](peers::PeerConn& conn) {
        release.recv();
        while (read < block.size()) {
          const std::string m = conn.ReadSome();
          // An empty read ends the loop; otherwise a connection that closed early would keep it
          // spinning.
          if (m.empty()) break;
          read += m.size();
        }
      },
      path);
  std::unique_ptr<Client> c = UnixClient(path);
  // Room for one result lets the length check below mean something: an unbuffered channel would
  // show 0 even after the write had returned.
  runtime::Chan<Result<std::size_t>> written(1);
  runtime::Go("writer", [&] { written.send(c->Write(bytes(block))); });
  ASSERT_TRUE(testing::Eventually([&] { return server.Accepted() == 1; }));
  runtime::Chan<int> echo(0);
  runtime::Go("other", [&] { echo.send(7); });
  EXPECT_EQ(echo.recv(), 7) << "another task ran while the write waited";
  EXPECT_EQ(written.len(), 0u);
  // Must come before receiving the result: the handler reads nothing until released, so the write
  // could not finish.
  release.send({});
  const Result<std::size_t> w = *written.recv();
  EXPECT_FALSE(w.err) << w.err.message();
  EXPECT_EQ(w.value, block.size());
  // A finished write means the socket took the bytes, not that the peer has read them, so the
  // total is polled before closing.
  EXPECT_TRUE(testing::Eventually([&] { return read == block.size(); }));
  EXPECT_FALSE(c->Close());
}

TEST(UdpClient, SendsEachWriteAsOneDatagram) {
  auto sink = testing::AggregatorSink::ListenUdp();
  auto [c, err] = UDPClient("udp", sink->Address());
  ASSERT_FALSE(err);
  EXPECT_EQ(c->Write(bytes("x 1 c\ny 2 d\n")).value, 12u);
  EXPECT_EQ(c->Write(bytes("z 3 g")).value, 5u);
  c->Reset();  // keeps the socket
  EXPECT_EQ(c->Write(bytes("w 4 g")).value, 5u);
  ASSERT_TRUE(testing::Eventually([&] { return sink->Messages().size() == 3; }));
  EXPECT_EQ(sink->Messages()[0], "x 1 c\ny 2 d\n");
  // Three datagrams carry four observations, because the first holds two lines: 2 + 1 + 1.
  EXPECT_EQ(sink->Observations().size(), 4u);
}

}  // namespace
}  // namespace zt::aggregator
