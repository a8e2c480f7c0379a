// Poll: a task's wait for descriptors, as poll(2) waits, while other tasks run.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>

namespace zt::runtime {

class Context;

// Waits until one of fds is ready (poll(2)'s events and revents; a negative fd is left out),
// `timeout` has passed (negative: no limit; zero: only a look) or ctx is cancelled. Returns the
// number of descriptors with revents, 0 when none is ready. A descriptor that epoll cannot watch
// (a regular file) is ready at once, as poll(2) has it. Thread-safe; one wait per descriptor at a
// time is the rule, two are served at the price of a copy of the descriptor.
int Poll(pollfd* fds, std::size_t n, std::chrono::nanoseconds timeout,
         const Context* ctx = nullptr);

}  // namespace zt::runtime
