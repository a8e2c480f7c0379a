/*
 * Checks how channels and Select behave when they are ready, full, empty, closed or blocked. Rules
 * that need only one task are scripts of non-blocking steps, each script run against a fresh
 * channel. The other tests start tasks with Go and exchange values and completion signals with
 * them through further channels, mostly with enough room that reporting a result does not block
 * the task. Where a task has to be waiting first, the test sleeps for 20 ms or retries a
 * non-blocking send before it goes on.
 */
#include "platform/runtime/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/task.h"
#include "platform/runtime/timer.h"

namespace zt::runtime {
namespace {

using namespace std::chrono_literals;

// Single-task semantics as scripts of non-blocking steps.
struct Step {
  enum Kind { kTrySend, kTryRecv, kClose, kLen } kind;
  // Read by kTrySend alone; the other steps carry 0.
  int arg;           // value to send
  std::string want;  // "ok"/"full" for sends, the value/"empty"/"closed" for receives, the length,
                     // or "panic: <text>"
};

struct Script {
  const char* name;
  std::size_t capacity;
  std::vector<Step> steps;
};

// Turns the outcome of one step into text that compares with Step::want. A RuntimeFailure becomes
// text too, so a script can expect a failure as an ordinary result.
std::string run(Chan<int>& ch, const Step& s) {
  try {
    switch (s.kind) {
      case Step::kTrySend:
        return ch.try_send(s.arg) ? "ok" : "full";
      case Step::kTryRecv: {
        auto r = ch.try_recv();
        // The value is looked at before the closed flag, so what a closed channel still buffers
        // shows as values first and "closed" comes after them.
        if (r.value) return std::to_string(*r.value);
        return r.closed ? "closed" : "empty";
      }
      case Step::kClose:
        ch.close();
        return "ok";
      case Step::kLen:
        return std::to_string(ch.len());
    }
  } catch (const RuntimeFailure& f) {
    return std::string("panic: ") + f.what();
  }
  return "?";
}

TEST(ChanTest, SemanticsTable) {
  using S = Step;
  const std::vector<Script> scripts = {
      {"handover has no room without a receiver",
       0,
       {{S::kTrySend, 1, "full"}, {S::kTryRecv, 0, "empty"}, {S::kLen, 0, "0"}}},
      {"buffer fills to capacity in order",
       2,
       {{S::kTrySend, 1, "ok"},
        {S::kTrySend, 2, "ok"},
        {S::kTrySend, 3, "full"},
        {S::kLen, 0, "2"},
        {S::kTryRecv, 0, "1"},
        {S::kTrySend, 4, "ok"},
        {S::kTryRecv, 0, "2"},
        {S::kTryRecv, 0, "4"},
        {S::kTryRecv, 0, "empty"}}},
      {"closed channel drains, then reports closed",
       2,
       {{S::kTrySend, 7, "ok"},
        {S::kClose, 0, "ok"},
        {S::kTryRecv, 0, "7"},
        {S::kTryRecv, 0, "closed"},
        {S::kTryRecv, 0, "closed"}}},
      {"send on a closed channel fails",
       1,
       {{S::kClose, 0, "ok"}, {S::kTrySend, 1, "panic: send on closed channel"}}},
      {"second close fails",
       0,
       {{S::kClose, 0, "ok"}, {S::kClose, 0, "panic: close of closed channel"}}},
  };
  for (const Script& sc : scripts) {
    Chan<int> ch(sc.capacity);
    for (std::size_t i = 0; i < sc.steps.size(); i++)
      EXPECT_EQ(run(ch, sc.steps[i]), sc.steps[i].want) << sc.name << ", step " << i;
  }
}

TEST(ChanTest, BlockingSendOnClosedChannelFails) {
  Chan<int> ch(0);
  // With capacity 0 and no receiver, a send that overlooked the close would wait forever instead
  // of throwing.
  EXPECT_THROW(
      {
        ch.close();
        ch.send(1);
      },
      RuntimeFailure);
}

TEST(ChanTest, HandOverWaitsForTheReceiver) {
  Chan<int> ch(0);
  std::atomic<bool> sent{false};
  Chan<Unit> done(1);
  Go("sender", [&] {
    ch.send(42);
    sent = true;
    done.send({});
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent) << "a hand-over send returned before anyone received";
  EXPECT_EQ(ch.recv(), 42);
  // Receiving 42 does not prove that the sender has run on. Its signal comes after the store to
  // sent, so the check below must wait for it.
  done.recv();
  EXPECT_TRUE(sent);
}

TEST(ChanTest, SendBlocksWhileFullAndResumesInOrder) {
  Chan<int> ch(1);
  Chan<Unit> done(1);
  Go("sender", [&] {
    // The first value fills the only slot, so the second send has to wait until the test receives
    // 1.
    for (int i = 1; i <= 3; i++) ch.send(i);
    done.send({});
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(done.try_recv().value == std::nullopt) << "sender passed a full channel";
  EXPECT_EQ(ch.recv(), 1);
  EXPECT_EQ(ch.recv(), 2);
  EXPECT_EQ(ch.recv(), 3);
  done.recv();
}

TEST(ChanTest, CloseWakesBlockedReceiversAndSenders) {
  Chan<int> in(0);
  // Room for all three results, so no woken task blocks while reporting.
  Chan<std::string> results(4);
  for (int i = 0; i < 2; i++)
    Go("receiver", [&] { results.send(in.recv() ? "value" : "closed"); });
  Chan<int> out(0);
  Go("sender", [&] {
    try {
      out.send(1);
      results.send("sent");
    } catch (const RuntimeFailure& f) {
      results.send(f.what());
    }
  });
  std::this_thread::sleep_for(20ms);  // let all three block
  in.close();
  out.close();
  // The order in which the three tasks wake is left open, so the results are sorted before they
  // are compared.
  std::vector<std::string> got;
  for (int i = 0; i < 3; i++) got.push_back(*results.recv());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"closed", "closed", "send on closed channel"}));
}

TEST(SelectTest, ReadyCaseDefaultAndClosed) {
  Chan<int> a(1);
  Chan<std::string> b(1);
  std::optional<int> av;
  std::optional<std::string> bv;

  // Select returns the position of the case it took among its arguments; Default stands third
  // here, hence 2.
  EXPECT_EQ(Select(Recv(a, av), Recv(b, bv), Default()), 2) << "nothing ready: default";

  b.send("x");
  EXPECT_EQ(Select(Recv(a, av), Recv(b, bv), Default()), 1);
  EXPECT_EQ(bv, "x");

  a.close();
  EXPECT_EQ(Select(Recv(a, av), Recv(b, bv)), 0);
  EXPECT_EQ(av, std::nullopt) << "a closed channel completes its case with no value";
}

TEST(SelectTest, AnyReadyCaseMayBeTaken) {
  Chan<int> a(1), b(1);
  std::optional<int> v;
  int taken[2] = {0, 0};
  for (int i = 0; i < 200; i++) {
    // Refills whichever channel the last round emptied; the send to the other just finds it full.
    // Both cases are thus ready in every round, and a Select that preferred one position would
    // leave the other count at 0.
    a.try_send(1);
    b.try_send(2);
    taken[Select(Recv(a, v), Recv(b, v))]++;
  }
  EXPECT_GT(taken[0], 0);
  EXPECT_GT(taken[1], 0);
}

TEST(SelectTest, BlockedSelectTakesAHandOverAndLeavesOtherQueues) {
  Chan<int> a(0), b(0);
  std::optional<int> av, bv;
  Chan<int> which(1);
  // Reports only after Select has returned, so the test may read bv once it has received from
  // which.
  Go("selector", [&] { which.send(Select(Recv(a, av), Recv(b, bv))); });
  // The selector waits on both; a hand-over to b succeeds once it is parked.
  while (!b.try_send(5)) std::this_thread::yield();
  EXPECT_EQ(which.recv(), 1);
  EXPECT_EQ(bv, 5);
  // A send to a channel of capacity 0 succeeds without blocking only if a receiver is waiting, so
  // success here would reveal a leftover entry.
  EXPECT_FALSE(a.try_send(6)) << "the finished select must no longer wait on a";
}

TEST(SelectTest, TimerCaseEndsTheWait) {
  Chan<int> never(0);
  std::optional<int> v;
  std::optional<Time> t;
  Timer timeout(5ms);
  EXPECT_EQ(Select(Recv(never, v), Recv(timeout.C(), t)), 1);
  EXPECT_TRUE(t.has_value());
}

// Many tasks pass values through selects over channels of several kinds; every value arrives once.
TEST(SelectTest, StressManyTasks) {
  constexpr int kProducers = 6, kConsumers = 4, kPerProducer = 2000;
  Chan<int> handover(0), buffered(3);
  // Nothing is sent on stop: closing it makes its case ready for all consumers at once, where a
  // value would reach just one.
  Chan<Unit> stop(0);
  Chan<long> sums(kConsumers);
  Chan<Unit> producersDone(kProducers);

  for (int p = 0; p < kProducers; p++)
    Go("producer", [&, p] {
      // The parity splits each producer's values evenly, 1000 to either channel. Producer 0 hands
      // over 1 and buffers 2; producer 1 does the reverse.
      for (int i = 1; i <= kPerProducer; i++) (i + p) % 2 ? handover.send(i) : buffered.send(i);
      producersDone.send({});
    });
  for (int c = 0; c < kConsumers; c++)
    Go("consumer", [&] {
      long sum = 0;
      std::optional<int> h, b;
      std::optional<Unit> s;
      for (;;) {
        int i = Select(Recv(handover, h), Recv(buffered, b), Recv(stop, s));
        // Neither value channel is ever closed, so a case taken on one of them always holds a
        // value.
        if (i == 0) sum += *h;
        if (i == 1) sum += *b;
        // Select may take stop while buffered still holds values. Only that channel needs
        // draining, since a hand-over send returns only once its value has been received.
        if (i == 2) {
          // Stop arrives only after every producer finished; drain what is left.
          while (auto r = buffered.try_recv().value) sum += *r;
          break;
        }
      }
      sums.send(sum);
    });
  for (int p = 0; p < kProducers; p++) producersDone.recv();
  stop.close();
  long total = 0;
  for (int c = 0; c < kConsumers; c++) total += *sums.recv();
  // Each producer contributes 2000 * 2001 / 2 = 2001000, six of them 12006000; a lost or repeated
  // value changes the sum.
  EXPECT_EQ(total, long{kProducers} * kPerProducer * (kPerProducer + 1) / 2);
}

}  // namespace
}  // namespace zt::runtime
