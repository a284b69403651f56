// What the files of the POSIX backend share: the monotonic clock their waits are measured on
// and a poll() that waits for a file descriptor.
#pragma once

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

namespace quobin::platform {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

inline std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// Waits until fd is ready for `events` or `ms` milliseconds have passed (ns precision).
inline bool PollFor(int fd, short events, std::int64_t ms) {
  std::int64_t deadline = MonotonicNs() + ms * 1'000'000;
  while (true) {
    std::int64_t left = deadline - MonotonicNs();
    if (left < 0) left = 0;
    timespec ts{static_cast<time_t>(left / kNsPerSecond), static_cast<long>(left % kNsPerSecond)};
    pollfd p{fd, events, 0};
    int r = ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace quobin::platform
