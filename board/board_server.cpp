#include "board/board_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "board/serving.h"
#include "serial/clock.h"
#include "serial/platform.h"

namespace quobin::board {

namespace bp = board_protocol;

namespace {

// With a tool connected, the server wakes at least this often even when the tool says nothing,
// so that the board's bytes leave within this time of being ready and the board's time moves
// on; with none, it only wakes for its tick. Messages wake it at once.
constexpr double kConnectedPollMs = 1.0;
// With no tool on the line nothing but the board's own program needs the tick (its LEDs, the
// window): a hundred a second show it, where a thousand wake-ups cost some 3 % of a processor.
constexpr double kUnattendedTickMs = 10.0;
// A tool in a programming run changes DTR or the break every 0.15 ms and, with DTR at a 1 bit,
// waits for each CTS answer. A server asleep in poll() must first be woken, which on a virtual
// machine takes up to 3 ms, longer than the 1 ms for which the board's reset node holds RES
// once DTR is off. So after each such change the server keeps looking at its socket without
// sleeping, until the lines have been still this long: inside a run they never are, but at the
// tool's pauses with DTR on (a window repainting between pages, the 100 ms for the supply to
// settle), and between runs the server sleeps again.
constexpr double kSpinAfterLineChangeMs = 100;
// While it spins, the server asks this often whether it still may (a tool drops its real-time
// priority when its run ends).
constexpr double kSpinCheckMs = 5;
// A spinning real-time thread that stays on one processor is stopped by the kernel for some
// 50 ms once a second in favour of the ordinary tasks it starved there; moving on every quarter
// second keeps clear of that, as the tool's run thread does.
constexpr double kSpinMoveEveryMs = 250;
// Bytes held for a tool that reads nothing, beyond what the socket buffers: a PC's receive
// buffer of this size drops what comes after it.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
constexpr double kNsPerMs = 1e6;
constexpr int kListenBacklog = 4;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;  // 0600
constexpr std::size_t kReadChunk = 4096;
// Sockets a message may carry; a tool passes one, more are closed.
constexpr std::size_t kMaxPassedFds = 4;

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string Reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

BoardServer::BoardServer(SerialDevice& board) : board_(board) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  // The server only takes bytes the board reports as there; none of its reads should wait.
  board_.SetTimeouts(0);
}

void BoardServer::CloseLineChannel() {
  if (lineFd_ >= 0) close(lineFd_);
  if (passedFd_ >= 0) close(passedFd_);
  lineFd_ = passedFd_ = -1;
}

BoardServer::~BoardServer() {
  if (client_ >= 0) close(client_);
  CloseLineChannel();
  if (listener_ >= 0) {
    close(listener_);
    // Remove the socket only while it is still the one this server made.
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socketDev_ &&
        st.st_ino == socketIno_) {
      unlink(path_.c_str());
    }
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

bool BoardServer::Listen(const std::string& path, std::string& error) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    error = path + ": path too long for a socket";
    return false;
  }
  if (wakeRead_ < 0) {
    error = "no wake-up pipe";
    return false;
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + ": exists and is not a socket; left alone";
      return false;
    }
    // A socket nobody accepts on is what a board that ended without cleaning up leaves.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      error = Reason("socket");
      return false;
    }
    int r = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    int probeErrno = errno;
    close(probe);
    if (r == 0) {
      error = path + ": another board serves this socket";
      return false;
    }
    if (probeErrno != ECONNREFUSED) {
      errno = probeErrno;
      error = Reason(path);
      return false;
    }
    if (unlink(path.c_str()) != 0) {
      error = Reason(path + ": stale socket not removed");
      return false;
    }
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = Reason("socket");
    return false;
  }
  // The socket file is born owner-only: nobody else can connect in the moment before chmod.
  mode_t oldMask = umask(0177);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int bindErrno = errno;
  umask(oldMask);
  if (bound != 0) {
    errno = bindErrno;
    error = Reason(path);
    close(fd);
    return false;
  }
  if (chmod(path.c_str(), kOwnerOnly) != 0 || lstat(path.c_str(), &st) != 0 ||
      listen(fd, kListenBacklog) != 0) {
    error = Reason(path);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  socketDev_ = st.st_dev;
  socketIno_ = st.st_ino;
  listener_ = fd;
  path_ = path;
  return true;
}

void BoardServer::Run(double tickMs, const std::function<void()>& tick) {
  double nextTick = ClockMs();
  while (!stop_.load()) {
    const double before = ClockMs();
    if (Pace(before)) {
      // A tool that shares this processor gets it first; then the next look at once.
      platform::YieldServing();
      ServeOnce(0);
    } else {
      double waitMs = std::max(0.0, nextTick - before);
      if (client_ >= 0) waitMs = std::min(waitMs, kConnectedPollMs);
      ServeOnce(waitMs);
    }
    const double now = ClockMs();
    if (now >= nextTick) {
      // ServeOnce has just read all the tool had sent: the tick's "now" is no later than
      // what the line is known to have been quiet up to.
      if (tick) tick();
      nextTick = now + (client_ >= 0 ? tickMs : std::max(tickMs, kUnattendedTickMs));
    }
  }
  EndSpin();
}

bool BoardServer::Pace(double nowMs) {
  if (client_ < 0 || nowMs - lineChangeMs_ >= kSpinAfterLineChangeMs) {
    EndSpin();
    return false;
  }
  if (!spinning_ || nowMs - spinCheckedMs_ >= kSpinCheckMs) {
    spinCheckedMs_ = nowMs;
    if (!(maySpin ? maySpin(toolPid_) : platform::MaySpinForServing(toolPid_))) {
      EndSpin();
      return false;
    }
    if (!spinning_) {
      spinning_ = true;
      spinMovedMs_ = nowMs;
      platform::SpinForServing(true);
    }
  }
  // With DTR on and the break on the tool is in a bit's recovery phase (or between bytes) and
  // asks nothing for 0.3 ms at least: the moment to move.
  if (dtrOn_ && breakOn_ && nowMs - spinMovedMs_ >= kSpinMoveEveryMs) {
    platform::MoveServingOn();
    spinMovedMs_ = nowMs;
  }
  return true;
}

void BoardServer::EndSpin() {
  if (!spinning_) return;
  spinning_ = false;
  platform::SpinForServing(false);
}

void BoardServer::ServeOnce(double waitMs) {
  pollfd fds[3];
  nfds_t count = 0;
  fds[count++] = {wakeRead_, POLLIN, 0};
  if (listener_ >= 0) fds[count++] = {listener_, POLLIN, 0};
  int clientSlot = -1;
  if (client_ >= 0) {
    clientSlot = static_cast<int>(count);
    fds[count++] = {client_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
  }
  auto waitNs = static_cast<std::int64_t>(std::max(0.0, waitMs) * kNsPerMs);
  if (waitNs > 0) sleeps_.fetch_add(1, std::memory_order_relaxed);
  timespec ts{static_cast<time_t>(waitNs / 1'000'000'000),
              static_cast<long>(waitNs % 1'000'000'000)};
  int ready = ppoll(fds, count, &ts, nullptr);
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
  // The tool's socket is read on every round, also when the poll saw nothing: the read that
  // finds it empty is what tells how long the line has been quiet.
  if (client_ >= 0) ReadClient();
  if (client_ >= 0 && clientSlot >= 0 && (fds[clientSlot].revents & POLLOUT)) Flush();
  // Connections are taken after the current tool's messages, so that a tool that closed and
  // reopened at once finds its old connection ended first.
  if (ready > 0 && listener_ >= 0 && (fds[1].revents & POLLIN)) Accept();
  ForwardBoardBytes();
  Flush();
}

double BoardServer::LineTimeMs() const {
  if (handling_) return messageMs_;
  if (client_ >= 0) return quietMs_;
  return std::max(quietMs_, ClockMs() + shiftMs_);
}

void BoardServer::Stop() {
  stop_.store(true);
  if (wakeWrite_ >= 0) {
    const char byte = 1;
    ssize_t ignored = write(wakeWrite_, &byte, 1);
    (void)ignored;
  }
}

void BoardServer::Accept() {
  while (true) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_ >= 0) {
      close(fd);  // held by another tool: this open fails on the tool's side
      continue;
    }
    client_ = fd;
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    toolPid_ = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 ? peer.pid : 0;
    lineChangeMs_ = -std::numeric_limits<double>::infinity();
    dtrOn_ = breakOn_ = false;
    decoder_ = bp::Decoder{};
    out_.clear();
    partialFront_ = 0;
    timed_ = false;
    quietMs_ = std::max(quietMs_, ClockMs() + shiftMs_);
    Answer({bp::Op::Hello});
    if (client_ >= 0 && onClient) onClient(true);
  }
}

void BoardServer::ReadClient() {
  // The connection first: a wake-up there says the line channel holds what it is about.
  if (!ReadStream(client_, decoder_, true)) return;
  if (lineFd_ >= 0) ReadStream(lineFd_, lineDecoder_, false);
}

bool BoardServer::ReadStream(int fd, bp::Decoder& decoder, bool connection) {
  std::uint8_t buffer[kReadChunk];
  while (client_ >= 0) {
    const double looked = ClockMs();
    ssize_t n;
    if (connection) {
      // A socket handed over with 'L' travels beside its message.
      iovec iov{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(kMaxPassedFds * sizeof(int))];
      msghdr msg{};
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      n = recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
      if (n > 0) TakePassedSockets(msg);
    } else {
      n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    }
    if (n > 0) {
      receivedMs_ = ClockMs();
      handling_ = true;
      bool ok = decoder.Feed(buffer, static_cast<std::size_t>(n),
                             [this](const bp::Message& m) { Handle(m); });
      handling_ = false;
      if (!ok) {
        DropClient();
        return false;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing more was there when this look began: whatever the tool sends from now on, it
      // sent later than that. Only the stream that carries the line messages can say so.
      if (connection == (lineFd_ < 0)) quietMs_ = std::max(quietMs_, looked + shiftMs_);
      return true;
    }
    if (!connection) {
      // A tool that gave the channel up (it did not hear the board take it in time) keeps to
      // the connection; the board does the same.
      CloseLineChannel();
      return true;
    }
    DropClient();  // closed by the tool, or broken: the cable is out
    return false;
  }
  return false;
}

void BoardServer::TakePassedSockets(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int passed = -1;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      struct stat st {};
      // One socket, and only a socket, becomes the line channel; anything else is closed.
      if (passedFd_ < 0 && lineFd_ < 0 && fstat(passed, &st) == 0 && S_ISSOCK(st.st_mode)) {
        passedFd_ = passed;
      } else {
        close(passed);
      }
    }
  }
}

void BoardServer::ForwardBoardBytes() {
  while (board_.InputCount() > 0) {
    int b = board_.ReadByte();
    if (b < 0) return;
    // With no tool on the line the bytes go nowhere, as on an unplugged cable.
    if (client_ < 0 || out_.size() >= kMaxPendingOutput) continue;
    std::vector<std::uint8_t> data = bp::Encode({bp::Op::Data, static_cast<std::uint8_t>(b)});
    out_.insert(out_.end(), data.begin(), data.end());
  }
}

void BoardServer::Flush() {
  while (client_ >= 0 && !out_.empty()) {
    ssize_t n = send(client_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // Note how much of the first message that stays queued has already left.
      std::size_t sent = static_cast<std::size_t>(n);
      std::size_t pos = 0;
      std::size_t firstLength = 0;
      while (pos < sent) {
        firstLength = pos == 0 && partialFront_ > 0
                          ? partialFront_
                          : std::max<std::size_t>(1, bp::MessageLength(out_[pos]));
        pos += firstLength;
      }
      partialFront_ = pos - sent;
      out_.erase(out_.begin(), out_.begin() + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    DropClient();
  }
}

void BoardServer::DropClient() {
  if (client_ < 0) return;
  close(client_);
  client_ = -1;
  CloseLineChannel();
  out_.clear();
  partialFront_ = 0;
  toolPid_ = 0;
  EndSpin();
  // The decoder is left as it is (this may run inside its Feed); the next tool gets a new one.
  // An unplugged cable leaves every line of the port released.
  board_.SetDtr(false);
  board_.SetRts(false);
  board_.SetBreak(false);
  if (onClient) onClient(false);
}

}  // namespace quobin::board
