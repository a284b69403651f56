// POSIX backend: the client of a simulated board's Unix socket (quobin-board), with its line
// channel and the CTS level read ahead.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/adapter_device.h"
#include "link/board_protocol.h"
#include "link/board_socket.h"
#include "serial/clock.h"
#include "serial/platform.h"
#include "serial/posix/posix_internal.h"

namespace quobin::platform {

namespace {

// A simulated board on a Unix socket (quobin-board). Line calls become one message each and
// act on the board at once; a CTS reading is a round trip. A closed connection is an
// unplugged board: every call then fails without notice and nothing waits past its time-out.
class BoardSocketDevice final : public SerialDevice {
 public:
  explicit BoardSocketDevice(int fd) : fd_(fd), connectedNs_(ClockCounterNs()) {}
  ~BoardSocketDevice() override {
    if (lineFd_ >= 0) close(lineFd_);
    close(fd_);
  }

  // Hands the board one end of a socket pair for the line messages (see board_protocol.h);
  // when that cannot be done, everything keeps going over the connection.
  void OpenLineChannel() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    board_protocol::Message m{board_protocol::Op::LineChannel};
    m.timeNs =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, ClockCounterNs() - connectedNs_));
    std::vector<std::uint8_t> bytes = board_protocol::Encode(m);
    iovec iov{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pair[1], sizeof(int));
    const bool sent = sendmsg(fd_, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    close(pair[1]);
    if (!sent) {
      close(pair[0]);
      return;
    }
    // The channel is used once the board says it took it; a board that does not know it
    // says nothing, and everything keeps going over the connection.
    const Deadline deadline = Deadline::AfterMs(kCtsReplyTimeoutMs);
    while (!lineTaken_ && !dead_ && !deadline.Passed()) PumpUntil(deadline);
    if (!lineTaken_) {
      close(pair[0]);
      return;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    lineFd_ = pair[0];
  }

  // Waits for the board's greeting; false when it refused the connection (another tool
  // holds it) or said nothing in time. Greets the board back, so that a board that stands for
  // an adapter names it (see board_protocol.h).
  bool AwaitGreeting() {
    const Deadline deadline = Deadline::AfterMs(kGreetingTimeoutMs);
    while (!greeted_ && !dead_ && !deadline.Passed()) PumpUntil(deadline);
    if (greeted_ && !dead_) SendBytes(fd_, board_protocol::Encode({board_protocol::Op::Hello}));
    return greeted_ && !dead_;
  }

  // The adapter the board named, once the board has answered the greeting; nullptr for none
  // (a native port, a board from before, or a model this tool does not know).
  const adapter::Model* Adapter() {
    // The board answers the greeting before it takes the line channel; without a channel,
    // it is given the channel's time to answer.
    if (!lineTaken_ && !adapterNamed_) {
      const Deadline deadline = Deadline::AfterMs(kCtsReplyTimeoutMs);
      while (!adapterNamed_ && !dead_ && !deadline.Passed()) PumpUntil(deadline);
    }
    return adapterNamed_ ? adapter::ModelOfCode(adapterCode_) : nullptr;
  }
  std::uint64_t AdapterSeed() const { return adapterSeed_; }

  LineSettings CurrentSettings() const override { return settings_; }

  bool ApplySettings(const LineSettings& s) override {
    if (dead_ || !board_protocol::AcceptsSettings(s)) return false;
    settings_ = s;
    board_protocol::Message m{board_protocol::Op::Settings};
    m.settings = s;
    Send(m);
    return !dead_;
  }

  void SetTimeouts(std::uint32_t c) override { timeoutMs_ = c; }

  void SendByte(std::uint8_t value) override { Send({board_protocol::Op::Write, value}); }

  int ReadByte() override {
    if (rx_.empty()) Pump();
    const Deadline deadline = Deadline::ForRead(timeoutMs_);
    while (rx_.empty() && !dead_ && !deadline.Passed()) PumpUntil(deadline);
    if (rx_.empty()) return -1;
    int b = rx_.front();
    rx_.pop_front();
    return b;
  }

  void Purge() override {
    Send({board_protocol::Op::PurgeTx});
    Pump();
    rx_.clear();
  }

  std::uint32_t InputCount() override {
    Pump();
    return static_cast<std::uint32_t>(rx_.size());
  }

  void SetDtr(bool on) override { Send({board_protocol::Op::Dtr, on}); }
  void SetRts(bool on) override { Send({board_protocol::Op::Rts, on}); }
  void SetBreak(bool on) override {
    Send({board_protocol::Op::Break, on});
    // SCK falls: the chip puts its next bit on MISO, which the exchange samples a phase
    // later. Asking now lets the board's answer travel during that phase.
    if (!on && lineFd_ >= 0 && !dead_) {
      Send({board_protocol::Op::CtsAhead});
      ++aheadAsked_;
      aheadFresh_ = true;
    }
  }

  bool Vanished() const override { return dead_; }

  bool ReadCts() override {
    if (dead_) return false;
    if (aheadFresh_) {
      // No line call since the board was asked ahead: its answer is this reading, while the
      // board promises that it holds.
      Await([&] { return aheadAnswered_ == aheadAsked_; });
      const std::uint64_t now =
          static_cast<std::uint64_t>(std::max<std::int64_t>(0, ClockCounterNs() - connectedNs_));
      if (aheadAnswered_ == aheadAsked_ && now < aheadHoldsUntilNs_) return aheadLevel_;
    }
    ctsAnswered_ = false;
    Send({board_protocol::Op::CtsQuery});
    Await([&] { return ctsAnswered_; });
    return ctsAnswered_ && cts_;
  }

 private:
  // A board answers what it knows within microseconds: a board that says nothing of the line
  // channel or its adapter for 100 ms is one from before, which does not know them.
  static constexpr std::int64_t kCtsReplyTimeoutMs = 100;
  static constexpr std::int64_t kGreetingTimeoutMs = 1000;
  // A live board program takes what its socket holds, and answers, at every look, and the
  // kernel runs even a starved ordinary task 50 ms of every second: a board that has taken
  // nothing, or not answered, for two seconds is stuck. (The socket fills after about 280 line
  // calls; a board held up 150 ms was taken for unplugged at the write time-out, 20 ms, and
  // lost every later call; a CTS answer given up after 100 ms was taken as the next one's.)
  static constexpr std::int64_t kBoardBehindLimitMs = 2000;
  // A board program that runs answers a CTS reading within microseconds (measured round trips
  // 2 to 13 us); one that has not after 50 us, the margin the board program itself allows a
  // prompt answer, is waiting for a processor.
  static constexpr std::int64_t kYieldAfterNs = 50'000;
  // The longest gap between two looks of a tool that is running: a yield to a board program
  // returns within microseconds, one to the ordinary tasks of a busy processor within some
  // of their time slices; the kernel's share for starved ordinary tasks stops a real-time tool
  // for up to 50 ms. (At 1 ms, a tool without real-time priority on a loaded machine counted
  // most of its yields as held up, and a stuck board was waited for past its 2 s.)
  static constexpr std::int64_t kAwayAfterNs = 50 * kNsPerMs;

  // Waits for what the board sends until `done` or a stuck board's limit, without sleeping: a CTS
  // reading of the exchange happens with DTR off, and a process that sleeps in poll() there may
  // wake up late (on a virtual machine a halted processor took up to a millisecond), longer
  // than the board's reset node holds RES. The tool busy-waits its phases anyway; a board that
  // has gone ends the wait at once (its connection closes).
  //
  // A board that has not answered within kYieldAfterNs is not running: the processor it waits
  // for may be the one this wait holds. A board program serving a run spins at the run's own
  // real-time priority, and a task of equal priority never pre-empts another: queued behind the
  // tool that waits for it, it never got the processor, and the tool gave a live board up as
  // unplugged after 2 s (eight station boards with eight board programs on a busy 15-processor
  // machine: board programs waited up to 2.2 s for a processor while their tools spun here). So
  // from then on the wait offers the processor to a task of its priority at each look; with
  // none waiting it goes on at once. (Offered only after a millisecond, every answer of a board
  // that shared the tool's processor took that millisecond, and entries judged the port too
  // slow.)
  //
  // The limit counts only the time the tool was looking. A look that comes more than
  // kAwayAfterNs after the last finds a tool that was itself held up, and a board on the same
  // machine held up with it: in a station run both a tool and its board program stood still
  // for 22 s, and the tool, back first, gave the live board up at once.
  template <typename Done>
  void Await(Done done) {
    const std::int64_t startNs = MonotonicNs();
    std::int64_t lastLookNs = startNs;
    std::int64_t awayNs = 0;
    while (!done() && !dead_) {
      Pump();
      if (done()) break;
      const std::int64_t nowNs = MonotonicNs();
      if (nowNs - lastLookNs > kAwayAfterNs) awayNs += nowNs - lastLookNs;
      lastLookNs = nowNs;
      if (nowNs - startNs - awayNs >= kBoardBehindLimitMs * kNsPerMs) break;
      if (nowNs - startNs >= kYieldAfterNs) sched_yield();
    }
    // Stuck: taken for unplugged, so that no later reading waits again.
    if (!done()) dead_ = true;
  }

  void Send(board_protocol::Message m) {
    if (dead_) return;
    // Every call but the ahead question itself makes an earlier answer stale.
    if (m.op != board_protocol::Op::CtsAhead) aheadFresh_ = false;
    // The moment of the call, taken last before the message leaves.
    m.timeNs =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, ClockCounterNs() - connectedNs_));
    const std::vector<std::uint8_t> bytes = board_protocol::Encode(m);
    if (lineFd_ < 0) {
      SendBytes(fd_, bytes);
      return;
    }
    SendBytes(lineFd_, bytes);
    if (board_protocol::WantsAttention(m.op))
      SendBytes(fd_, board_protocol::Encode({board_protocol::Op::Kick}));
  }

  void SendBytes(int fd, const std::vector<std::uint8_t>& bytes) {
    if (dead_) return;
    std::size_t done = 0;
    // A full socket is a board program the machine holds up, not a cable pulled out: a cable
    // takes every line call at once, so the tool waits for the board to catch up.
    const Deadline deadline = Deadline::AfterMs(
        std::max<std::int64_t>(std::int64_t{timeoutMs_} + kWritePerByteMs, kBoardBehindLimitMs));
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (!deadline.Passed() && PollUntil(fd, POLLOUT, deadline)) continue;
      }
      dead_ = true;  // peer gone, or a board that takes nothing at all: unplugged
      return;
    }
  }

  // Takes what the board has sent, waiting until the deadline for the first of it.
  void PumpUntil(const Deadline& deadline) {
    if (dead_ || !PollUntil(fd_, POLLIN, deadline)) return;
    Pump();
  }

  // Takes what the board has sent so far.
  void Pump() {
    if (dead_) return;
    std::uint8_t buffer[4096];
    while (true) {
      ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        bool ok = decoder_.Feed(buffer, static_cast<std::size_t>(n),
                                [this](const board_protocol::Message& m) { Take(m); });
        if (!ok) dead_ = true;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) dead_ = true;
      return;
    }
  }

  void Take(const board_protocol::Message& m) {
    switch (m.op) {
      case board_protocol::Op::Data:
        rx_.push_back(m.value);
        break;
      case board_protocol::Op::CtsLevel:
        // Never an answer to an earlier question: a board that left one unanswered is gone.
        cts_ = m.value != 0;
        ctsAnswered_ = true;
        break;
      case board_protocol::Op::Hello:
        greeted_ = true;
        break;
      case board_protocol::Op::LineChannelTaken:
        lineTaken_ = true;
        break;
      case board_protocol::Op::Adapter:
        adapterNamed_ = true;
        adapterCode_ = m.value;
        adapterSeed_ = m.seed;
        break;
      case board_protocol::Op::CtsAheadLevel:
        // Answers come in the order asked; only the one to the latest question counts.
        if (++aheadAnswered_ == aheadAsked_) {
          aheadLevel_ = m.value != 0;
          aheadHoldsUntilNs_ = m.timeNs;
        }
        break;
      default:
        break;  // messages meant for a board are ignored
    }
  }

  int fd_;
  int lineFd_ = -1;           // the line channel, once the board has it
  std::int64_t connectedNs_;  // the tool's clock when the connection was made
  LineSettings settings_{};   // the board's 9600 8N1 until Configure
  std::uint32_t timeoutMs_ = 10;
  std::deque<std::uint8_t> rx_;
  board_protocol::Decoder decoder_;
  bool dead_ = false;
  bool greeted_ = false;
  bool lineTaken_ = false;
  bool adapterNamed_ = false;
  std::uint8_t adapterCode_ = 0;
  std::uint64_t adapterSeed_ = 0;
  // CTS asked ahead (see board_protocol.h): questions sent and answers taken, the latest
  // answer, and whether no line call came since the latest question.
  std::uint64_t aheadAsked_ = 0;
  std::uint64_t aheadAnswered_ = 0;
  bool aheadLevel_ = false;
  std::uint64_t aheadHoldsUntilNs_ = 0;
  bool aheadFresh_ = false;
  bool cts_ = false;
  bool ctsAnswered_ = false;
};

}  // namespace

std::unique_ptr<SerialDevice> OpenBoardSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto device = std::make_unique<BoardSocketDevice>(fd);
  if (!device->AwaitGreeting()) return nullptr;
  device->OpenLineChannel();
  // From here on the tool's line calls meet the board's adapter as they would meet a real
  // one; a native port adds nothing to the socket's own calls.
  const adapter::Model* model = device->Adapter();
  if (model == nullptr || model == &adapter::NativeModel()) return device;
  const std::uint64_t seed = device->AdapterSeed();
  return BehindAdapter(*model, seed, std::move(device));
}

// Linked into a program, this file makes the COM names whose entry is a board's socket reach
// the board (the library is linked whole for this: see link/CMakeLists.txt).
namespace {
[[maybe_unused]] const bool kOpenerInstalled = (SetBoardSocketOpener(&OpenBoardSocket), true);
}  // namespace

}  // namespace quobin::platform
