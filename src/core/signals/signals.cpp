#include "core/signals/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error/error.h"
#include "platform/os/os.h"
#include "platform/runtime/chan.h"
#include "platform/runtime/lock.h"
#include "platform/runtime/poll.h"
#include "platform/runtime/task.h"

namespace zt::signals {
namespace {

runtime::PlainMutex mu;  // guards the creation of queue and every SelfInterrupt
runtime::Chan<int>* queue ZT_GUARDED_BY(mu) = nullptr;  // never destroyed once made
int wakeFd = -1;  // write end of the pipe the signal handler writes to

void onSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] ssize_t n = write(wakeFd, &b, 1);  // non-blocking; a full pipe drops the signal
  errno = saved;
}

// Moves signals from the pipe into the queue, dropping those that find the slot taken.
void forward(int readFd, runtime::Chan<int>& q) {
  for (;;) {
    pollfd p{readFd, POLLIN, 0};
    runtime::Poll(&p, 1, std::chrono::nanoseconds(-1));
    unsigned char b;
    const ssize_t n = os::RetryEINTR([&] { return read(readFd, &b, 1); });
    if (n == 1) {
      q.try_send(int{b});
    } else if (n < 0) {
      Panic("signal pipe: " + ErrnoText(errno));
    }
  }
}

}  // namespace

void HandleStandardSignals(const std::function<void(int)>& handler) {
  runtime::Chan<int>* q;
  {
    runtime::MutexLock lk(mu);
    if (queue) Panic("HandleStandardSignals called twice");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Panic("signal pipe: " + ErrnoText(errno));
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    wakeFd = fds[1];
    q = new runtime::Chan<int>(1);
    runtime::Go("signal-forward", [fd = fds[0], q] { forward(fd, *q); });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaction(sig, &sa, nullptr);
    queue = q;  // listening from here on
    Listening().close();
  }
  for (;;) handler(*q->recv());
}

runtime::Chan<runtime::Unit>& Listening() {
  static auto* listening = new runtime::Chan<runtime::Unit>(0);  // never destroyed
  return *listening;
}

bool SelfInterrupt() {
  runtime::MutexLock lk(mu);
  return queue && queue->try_send(SIGINT);
}

std::string Name(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
  }
  return "signal " + std::to_string(sig);
}

}  // namespace zt::signals
