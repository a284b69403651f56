// POSIX backend: termios serial ports with one ioctl per line operation, poll()-based
// time-outs, the monotonic clock, and real-time scheduling where the process may have it,
// kept clear of the kernel's forced stops.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "serial/board_protocol.h"
#include "serial/clock.h"
#include "serial/platform.h"

namespace quobin::platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

struct BaudEntry {
  long baud;
  speed_t code;
};

// The rates termios offers; any other rate is refused, as a port refuses a rate its
// hardware does not offer.
constexpr BaudEntry kBaudTable[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool BaudCode(long baud, speed_t& code) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.baud == baud) {
      code = e.code;
      return true;
    }
  }
  return false;
}

long BaudOf(speed_t code) {
  for (const BaudEntry& e : kBaudTable) {
    if (e.code == code) return e.baud;
  }
  return 0;
}

// Waits until fd is ready for `events` or `ms` milliseconds have passed (ns precision).
bool PollFor(int fd, short events, std::int64_t ms) {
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

class PosixSerialDevice final : public SerialDevice {
 public:
  explicit PosixSerialDevice(int fd) : fd_(fd) {}
  ~PosixSerialDevice() override { close(fd_); }

  LineSettings CurrentSettings() const override {
    LineSettings s;
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return s;
    long baud = BaudOf(cfgetospeed(&t));
    if (baud != 0) s.baud = baud;
    switch (t.c_cflag & CSIZE) {
      case CS5: s.dataBits = 5; break;
      case CS6: s.dataBits = 6; break;
      case CS7: s.dataBits = 7; break;
      default: s.dataBits = 8; break;
    }
    s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (!(t.c_cflag & PARENB)) {
      s.parity = 'N';
    } else if (t.c_cflag & CMSPAR) {
      s.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    } else {
      s.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    }
    return s;
  }

  bool ApplySettings(const LineSettings& s) override {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) return false;
    speed_t code;
    if (!BaudCode(s.baud, code)) return false;
    tcflag_t size;
    switch (s.dataBits) {
      case 5: size = CS5; break;
      case 6: size = CS6; break;
      case 7: size = CS7; break;
      case 8: size = CS8; break;
      default: return false;
    }
    if (s.stopBits != 1 && s.stopBits != 2) return false;
    // Byte-transparent: no line editing, no translation, no XON/XOFF, no hardware flow
    // control, NUL and every other byte passed through; parity errors not checked.
    cfmakeraw(&t);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | IGNBRK | BRKINT);
    t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS | HUPCL);
    t.c_cflag |= size | CLOCAL | CREAD;
    if (s.stopBits == 2) t.c_cflag |= CSTOPB;
    switch (s.parity) {
      case 'O': t.c_cflag |= PARENB | PARODD; break;
      case 'E': t.c_cflag |= PARENB; break;
      case 'M': t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case 'S': t.c_cflag |= PARENB | CMSPAR; break;
      default: break;
    }
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
    // tcsetattr succeeds when any part was taken; check that the whole was.
    termios back{};
    if (tcgetattr(fd_, &back) != 0) return false;
    return cfgetospeed(&back) == code && (back.c_cflag & CSIZE) == size;
  }

  void SetTimeouts(std::uint32_t c) override { timeoutMs_ = c; }

  void SendByte(std::uint8_t value) override {
    // Write limit: 10 ms per byte plus the constant.
    const std::int64_t limitMs = static_cast<std::int64_t>(timeoutMs_) + 10;
    std::int64_t deadline = MonotonicNs() + limitMs * 1'000'000;
    while (true) {
      ssize_t n = write(fd_, &value, 1);
      if (n == 1) return;
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        NoteError();
        return;  // abandoned
      }
      std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
      if (left <= 0 || !PollFor(fd_, POLLOUT, left)) return;
    }
  }

  int ReadByte() override {
    // Read limit: 1 ms per byte plus the constant.
    std::uint8_t b = 0;
    ssize_t n = read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0) NoteError();
    if (vanished_ || !PollFor(fd_, POLLIN, static_cast<std::int64_t>(timeoutMs_) + 1)) return -1;
    n = read(fd_, &b, 1);
    if (n < 0) NoteError();
    return n == 1 ? b : -1;
  }

  void Purge() override {
    tcflush(fd_, TCOFLUSH);
    tcflush(fd_, TCIFLUSH);
  }

  std::uint32_t InputCount() override {
    int n = 0;
    if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::uint32_t>(n);
  }

  void SetDtr(bool on) override { ModemBits(on, TIOCM_DTR); }
  void SetRts(bool on) override { ModemBits(on, TIOCM_RTS); }
  void SetBreak(bool on) override {
    if (ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) NoteLineError();
  }

  bool ReadCts() override {
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0) {
      NoteLineError();
      return false;
    }
    return (bits & TIOCM_CTS) != 0;
  }

  bool Vanished() const override { return vanished_; }
  std::string LineCallError() const override { return lineError_; }

 private:
  void ModemBits(bool on, int bit) {
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) NoteLineError();
  }

  // An unplugged USB adapter (or a pty whose other side closed) answers EIO, ENXIO or
  // ENODEV from then on; other errors (a pty refusing modem calls) leave the device as it is.
  void NoteError() {
    if (errno == EIO || errno == ENXIO || errno == ENODEV) vanished_ = true;
  }
  // A line call refused by a device that is still there (ENOTTY, EINVAL: no modem lines) is
  // kept with the system's words, so that a run without an answer can say why.
  void NoteLineError() {
    const int error = errno;
    NoteError();
    if (!vanished_ && lineError_.empty()) lineError_ = std::strerror(error);
  }
  bool vanished_ = false;
  std::string lineError_;

  int fd_;
  std::uint32_t timeoutMs_ = 10;
};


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
    const std::int64_t deadline = MonotonicNs() + kCtsReplyTimeoutMs * 1'000'000;
    while (!lineTaken_ && !dead_) {
      const std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
      if (left <= 0) break;
      Pump(left);
    }
    if (!lineTaken_) {
      close(pair[0]);
      return;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    lineFd_ = pair[0];
  }

  // Waits for the board's greeting; false when it refused the connection (another tool
  // holds it) or said nothing in time.
  bool AwaitGreeting() {
    std::int64_t deadline = MonotonicNs() + kGreetingTimeoutMs * 1'000'000;
    while (!greeted_ && !dead_) {
      std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
      if (left <= 0) return false;
      Pump(left);
    }
    return greeted_ && !dead_;
  }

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
    if (rx_.empty()) Pump(0);
    std::int64_t deadline = MonotonicNs() + (static_cast<std::int64_t>(timeoutMs_) + 1) * 1'000'000;
    while (rx_.empty() && !dead_) {
      std::int64_t leftNs = deadline - MonotonicNs();
      if (leftNs <= 0) break;
      Pump((leftNs + 999'999) / 1'000'000);
    }
    if (rx_.empty()) return -1;
    int b = rx_.front();
    rx_.pop_front();
    return b;
  }

  void Purge() override {
    Send({board_protocol::Op::PurgeTx});
    Pump(0);
    rx_.clear();
  }

  std::uint32_t InputCount() override {
    Pump(0);
    return static_cast<std::uint32_t>(rx_.size());
  }

  void SetDtr(bool on) override { Send({board_protocol::Op::Dtr, on}); }
  void SetRts(bool on) override { Send({board_protocol::Op::Rts, on}); }
  void SetBreak(bool on) override { Send({board_protocol::Op::Break, on}); }

  bool Vanished() const override { return dead_; }

  bool ReadCts() override {
    if (dead_) return false;
    ctsAnswered_ = false;
    Send({board_protocol::Op::CtsQuery});
    std::int64_t deadline = MonotonicNs() + kCtsReplyTimeoutMs * 1'000'000;
    // The answer comes within microseconds: waiting for it without sleeping saves the
    // wake-up from a blocking poll on each of the eight CTS readings of every byte.
    const std::int64_t spinUntil = MonotonicNs() + kCtsSpinNs;
    while (!ctsAnswered_ && !dead_ && MonotonicNs() < spinUntil) Pump(0);
    while (!ctsAnswered_ && !dead_) {
      std::int64_t leftNs = deadline - MonotonicNs();
      if (leftNs <= 0) return false;
      Pump((leftNs + 999'999) / 1'000'000);
    }
    return ctsAnswered_ && cts_;
  }

 private:
  // A board answers a CTS query within microseconds; 100 ms means it is gone or stuck.
  static constexpr std::int64_t kCtsReplyTimeoutMs = 100;
  // How long a CTS reading polls for the answer before it blocks: a served board answers in
  // about 10 us, a wake-up from a blocking poll costs as much again.
  static constexpr std::int64_t kCtsSpinNs = 100'000;
  static constexpr std::int64_t kGreetingTimeoutMs = 1000;
  static constexpr std::int64_t kWriteExtraMs = 10;  // write limit: c + 10 ms

  void Send(board_protocol::Message m) {
    if (dead_) return;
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
    std::int64_t deadline =
        MonotonicNs() + (static_cast<std::int64_t>(timeoutMs_) + kWriteExtraMs) * 1'000'000;
    while (done < bytes.size()) {
      ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        std::int64_t left = (deadline - MonotonicNs()) / 1'000'000;
        if (left > 0 && PollFor(fd, POLLOUT, left)) continue;
      }
      dead_ = true;  // peer gone, or a board that takes nothing: unplugged
      return;
    }
  }

  // Takes what the board has sent, waiting up to `waitMs` for the first of it.
  void Pump(std::int64_t waitMs) {
    if (dead_) return;
    if (waitMs > 0 && !PollFor(fd_, POLLIN, waitMs)) return;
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
      case board_protocol::Op::Data: rx_.push_back(m.value); break;
      case board_protocol::Op::CtsLevel:
        cts_ = m.value != 0;
        ctsAnswered_ = true;
        break;
      case board_protocol::Op::Hello: greeted_ = true; break;
      case board_protocol::Op::LineChannelTaken:
        lineTaken_ = true;
        break;
      default: break;  // messages meant for a board are ignored
    }
  }

  int fd_;
  int lineFd_ = -1;           // the line channel, once the board has it
  std::int64_t connectedNs_;  // the tool's clock when the connection was made
  LineSettings settings_{9600, 'N', 8, 1};
  std::uint32_t timeoutMs_ = 10;
  std::deque<std::uint8_t> rx_;
  board_protocol::Decoder decoder_;
  bool dead_ = false;
  bool greeted_ = false;
  bool lineTaken_ = false;
  bool cts_ = false;
  bool ctsAnswered_ = false;
};

// 1 to 9 for "COM1" to "COM9" (any case), else 0.
int ComNumber(const std::string& name) {
  if (name.size() != 4) return 0;
  if ((name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' || (name[2] | 0x20) != 'm') return 0;
  if (name[3] < '1' || name[3] > '9') return 0;
  return name[3] - '0';
}

std::string LinuxTtyFor(int n) { return "/dev/ttyS" + std::to_string(n - 1); }

}  // namespace

std::int64_t CounterFrequency() { return kNsPerSecond; }
std::int64_t CounterRead() { return MonotonicNs(); }

namespace {

// --- Priority: real-time where the process may, and what the kernel then takes --------------

struct SavedThread {
  pid_t tid;
  int policy;
  sched_param param;
  int nice;
};

// What a raise changed, to be restored exactly.
struct Raise {
  std::vector<SavedThread> threads;
  bool raised = false;
  bool realtime = false;  // every thread got SCHED_FIFO
};

Raise run;      // PriorityRealtime / PriorityNormal
Raise serving;  // RaiseForServing / DropServing

// FIFO priorities: the run at the lowest, the board program one above, so that a board answer
// pre-empts a run spinning on the processor where the answer's wake-up lands.
constexpr int kRunPriority = 1;
constexpr int kServingPriority = 2;
constexpr int kHighestNice = -20;

// The run thread's processors at the raise, and where it has been moved since.
pid_t runTid = 0;
cpu_set_t runMask;
bool runMoved = false;
double runStopShare = 0;
// Idle time per processor at the last look, from /proc/stat.
std::vector<unsigned long long> idleTicks;

std::vector<pid_t> ProcessThreads() {
  std::vector<pid_t> tids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
    }
    closedir(d);
  }
  if (tids.empty()) tids.push_back(0);
  return tids;
}

long ReadLong(const char* path, long fallback) {
  std::FILE* f = std::fopen(path, "r");
  if (!f) return fallback;
  long v = fallback;
  if (std::fscanf(f, "%ld", &v) != 1) v = fallback;
  std::fclose(f);
  return v;
}

// SCHED_FIFO at `priority` for one thread; without privilege the kernel allows up to the
// RLIMIT_RTPRIO soft limit, so a lower limit is taken as it is. Children start ordinary.
bool SetFifo(pid_t tid, int priority) {
  sched_param p{};
  p.sched_priority = priority;
  if (sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0) return true;
  rlimit limit{};
  if (errno != EPERM || getrlimit(RLIMIT_RTPRIO, &limit) != 0) return false;
  if (limit.rlim_cur == 0 || limit.rlim_cur >= static_cast<rlim_t>(priority)) return false;
  p.sched_priority = static_cast<int>(limit.rlim_cur);
  return sched_setscheduler(tid, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

// Real-time scheduling for every thread, where the process may have it (root, CAP_SYS_NICE,
// RLIMIT_RTPRIO above 0); else the lowest nice value it is allowed (privilege or RLIMIT_NICE;
// the kernel says which, so try from the top).
void RaiseThreads(Raise& r, int priority, const std::vector<pid_t>& tids) {
  if (r.raised) return;
  r.threads.clear();
  for (pid_t tid : tids) {
    SavedThread s{tid, sched_getscheduler(tid), {}, 0};
    sched_getparam(tid, &s.param);
    errno = 0;
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    r.threads.push_back(s);
  }
  r.realtime = true;
  for (pid_t tid : tids) r.realtime = SetFifo(tid, priority) && r.realtime;
  if (!r.realtime) {
    for (const SavedThread& s : r.threads) {
      sched_setscheduler(s.tid, s.policy, &s.param);
      for (int nice = kHighestNice; nice < s.nice; ++nice) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), nice) == 0) break;
      }
    }
  }
  r.raised = true;
}

void RestoreThreads(Raise& r) {
  if (!r.raised) return;
  for (const SavedThread& s : r.threads) {
    sched_setscheduler(s.tid, s.policy, &s.param);
    setpriority(PRIO_PROCESS, static_cast<id_t>(s.tid), s.nice);
  }
  r.threads.clear();
  r.raised = false;
  r.realtime = false;
}

// Idle plus iowait ticks of each processor ("cpuN" lines of /proc/stat), by processor number.
std::vector<unsigned long long> ReadIdleTicks() {
  std::vector<unsigned long long> ticks;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return ticks;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    int cpu = 0;
    unsigned long long user, nice, system, idle, iowait;
    if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system, &idle,
                    &iowait) != 6 ||
        cpu < 0 || cpu >= CPU_SETSIZE) {
      continue;
    }
    if (static_cast<std::size_t>(cpu) >= ticks.size()) ticks.resize(cpu + 1, 0);
    ticks[cpu] = idle + iowait;
  }
  std::fclose(f);
  return ticks;
}

}  // namespace

double LinuxStopShare(const char* release, long rtRuntimeUs, long rtPeriodUs) {
  // Classic throttling: real-time tasks of a processor get rtRuntimeUs of every rtPeriodUs
  // (-1: no limit). Kernels from 6.12 on keep it where real-time group scheduling is built
  // in (this 6.18 kernel logged "sched: RT throttling activated" under a spinning FIFO task).
  double share = 0;
  if (rtRuntimeUs >= 0 && rtPeriodUs > 0 && rtRuntimeUs < rtPeriodUs) {
    share = 1.0 - static_cast<double>(rtRuntimeUs) / static_cast<double>(rtPeriodUs);
  }
  // The fair server (6.12 on): a starved ordinary task of the processor runs 50 ms of every
  // second over real-time ones, whatever sched_rt_runtime_us says. Its settings live in
  // debugfs, which ordinary users cannot read, so take the kernel's default. A release that
  // does not parse is taken to have it.
  constexpr double kFairServerShare = 0.05;
  int major = 0, minor = 0;
  const bool parsed = release && std::sscanf(release, "%d.%d", &major, &minor) == 2;
  if (!parsed || major > 6 || (major == 6 && minor >= 12))
    share = std::max(share, kFairServerShare);
  return share;
}

void PriorityRealtime() {
  if (run.raised) return;
  RaiseThreads(run, kRunPriority, ProcessThreads());
  runTid = static_cast<pid_t>(syscall(SYS_gettid));
  CPU_ZERO(&runMask);
  if (sched_getaffinity(0, sizeof runMask, &runMask) != 0) CPU_ZERO(&runMask);
  runMoved = false;
  utsname u{};
  runStopShare = LinuxStopShare(uname(&u) == 0 ? u.release : nullptr,
                                ReadLong("/proc/sys/kernel/sched_rt_runtime_us", -1),
                                ReadLong("/proc/sys/kernel/sched_rt_period_us", 1000000));
  idleTicks = ReadIdleTicks();
}

void PriorityNormal() {
  if (!run.raised) return;
  if (runMoved && CPU_COUNT(&runMask) > 0) sched_setaffinity(runTid, sizeof runMask, &runMask);
  runMoved = false;
  RestoreThreads(run);
}

RealtimeLimits RealtimeLimitsNow() {
  RealtimeLimits limits;
  limits.realtime = run.raised && run.realtime;
  limits.stopShare = limits.realtime ? runStopShare : 0;
  limits.processors = std::max(1, CPU_COUNT(&runMask));
  return limits;
}

void MoveToQuietProcessor() {
  if (!run.raised || CPU_COUNT(&runMask) < 2) return;
  const int here = sched_getcpu();
  // The processor that was idle longest since the last look, other than this one; without
  // /proc/stat the next one in turn.
  const std::vector<unsigned long long> now = ReadIdleTicks();
  int best = -1;
  unsigned long long bestIdle = 0;
  for (int i = 1; i <= CPU_SETSIZE; ++i) {
    const int cpu = (here + i) % CPU_SETSIZE;
    if (cpu == here || !CPU_ISSET(cpu, &runMask)) continue;
    unsigned long long idle = 0;
    const auto at = static_cast<std::size_t>(cpu);
    if (at < now.size() && at < idleTicks.size() && now[at] >= idleTicks[at]) {
      idle = now[at] - idleTicks[at];
    }
    if (best < 0 || idle > bestIdle) {
      best = cpu;
      bestIdle = idle;
    }
  }
  idleTicks = now;
  if (best < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(best, &one);
  if (sched_setaffinity(0, sizeof one, &one) == 0) runMoved = true;
}

void SleepMs(double ms) {
  if (ms <= 0) return;
  const auto ns = static_cast<std::int64_t>(ms * 1e6);
  timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
  }
}

// Only the thread that serves the socket: a board program's window thread keeps its place.
void RaiseForServing() {
  RaiseThreads(serving, kServingPriority, {static_cast<pid_t>(syscall(SYS_gettid))});
}

void DropServing() {
  RestoreThreads(serving);
}

std::unique_ptr<SerialDevice> OpenDevicePath(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // Exclusive use: no other open of the tty (TIOCEXCL) and an advisory lock that other
  // serial programs honour; a port held elsewhere does not open.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return nullptr;
  }
  ioctl(fd, TIOCEXCL);
  // Linux raises DTR and RTS on open; the board must see them off.
  int bits = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &bits);
  ioctl(fd, TIOCCBRK);
  return std::make_unique<PosixSerialDevice>(fd);
}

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
  return device;
}

std::unique_ptr<SerialDevice> OpenDevice(const std::string& name) {
  int n = ComNumber(name);
  if (n == 0) return nullptr;
  // An entry COMn in the working directory wins: a link to a device, or the socket of a
  // simulated board.
  // An entry that exists wins even when it leads nowhere: a link to an unplugged adapter means
  // "this port is not there", never "open the machine's own serial port instead".
  std::string local = "COM" + std::to_string(n);
  struct stat st{};
  if (lstat(local.c_str(), &st) == 0) {
    struct stat target{};
    // A socket is not a tty; the board socket client takes it (see platform.h).
    if (stat(local.c_str(), &target) == 0 && S_ISSOCK(target.st_mode)) return OpenBoardSocket(local);
    return OpenDevicePath(local);
  }
  return OpenDevicePath(LinuxTtyFor(n));
}

std::string DescribeDevice(const std::string& name) {
  int n = ComNumber(name);
  if (n == 0) return "no device";
  std::string local = "COM" + std::to_string(n);
  struct stat st{};
  if (lstat(local.c_str(), &st) == 0) {
    struct stat target{};
    if (stat(local.c_str(), &target) == 0 && S_ISSOCK(target.st_mode)) {
      return "simulated board ./" + local;
    }
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      ssize_t len = readlink(local.c_str(), target, sizeof target - 1);
      if (len > 0) {
        target[len] = 0;
        return std::string(target) + " (link ./" + local + ")";
      }
    }
    return "./" + local;
  }
  return LinuxTtyFor(n);
}

}  // namespace quobin::platform
