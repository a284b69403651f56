// What the files of the POSIX backend share: the monotonic clock, the deadline that every one of
// their waits ends at, and a poll() of one file descriptor that waits until such a deadline.
#pragma once

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "serial/serial_device.h"

namespace quobin::platform {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kNsPerMs = 1'000'000;

inline std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// The moment on the monotonic clock at which a wait gives up.
class Deadline {
 public:
  // `ms` milliseconds from now.
  static Deadline AfterMs(std::int64_t ms) { return Deadline(MonotonicNs() + ms * kNsPerMs); }
  // The time-outs of a one-byte read and write under the time-out constant c (SetTimeouts).
  static Deadline ForRead(std::uint32_t c) { return AfterMs(std::int64_t{c} + kReadPerByteMs); }
  static Deadline ForWrite(std::uint32_t c) { return AfterMs(std::int64_t{c} + kWritePerByteMs); }

  bool Passed() const { return MonotonicNs() >= atNs_; }
  // Nanoseconds still to go, 0 once passed.
  std::int64_t LeftNs() const { return std::max<std::int64_t>(0, atNs_ - MonotonicNs()); }

 private:
  explicit Deadline(std::int64_t atNs) : atNs_(atNs) {}
  std::int64_t atNs_;
};

// Waits until fd is ready for `events` (or has hung up or failed) or the deadline has passed;
// true when it is ready. With the deadline passed it only looks.
inline bool PollUntil(int fd, short events, const Deadline& deadline) {
  while (true) {
    const std::int64_t left = deadline.LeftNs();
    timespec ts{static_cast<time_t>(left / kNsPerSecond), static_cast<long>(left % kNsPerSecond)};
    pollfd p{fd, events, 0};
    const int r = ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace quobin::platform
