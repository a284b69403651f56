// POSIX backend: termios serial ports with one ioctl per line operation and poll()-based
// time-outs.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "serial/platform.h"
#include "serial/posix/posix_internal.h"

namespace quobin::platform {

namespace {

struct BaudEntry {
  long baud;
  speed_t code;
};

// The rates termios offers; any other rate is refused, as a port refuses a rate its
// hardware does not offer.
constexpr BaudEntry kBaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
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
      case CS5:
        s.dataBits = 5;
        break;
      case CS6:
        s.dataBits = 6;
        break;
      case CS7:
        s.dataBits = 7;
        break;
      default:
        s.dataBits = 8;
        break;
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
      case 5:
        size = CS5;
        break;
      case 6:
        size = CS6;
        break;
      case 7:
        size = CS7;
        break;
      case 8:
        size = CS8;
        break;
      default:
        return false;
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
      case 'O':
        t.c_cflag |= PARENB | PARODD;
        break;
      case 'E':
        t.c_cflag |= PARENB;
        break;
      case 'M':
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case 'S':
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        break;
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
    const Deadline deadline = Deadline::ForWrite(timeoutMs_);
    while (true) {
      ssize_t n = write(fd_, &value, 1);
      if (n == 1) return;
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        NoteError();
        return;  // abandoned
      }
      if (deadline.Passed() || !PollUntil(fd_, POLLOUT, deadline)) return;
    }
  }

  int ReadByte() override {
    std::uint8_t b = 0;
    ssize_t n = read(fd_, &b, 1);
    if (n == 1) return b;
    if (n < 0) NoteError();
    if (vanished_ || !PollUntil(fd_, POLLIN, Deadline::ForRead(timeoutMs_))) return -1;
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
  int LineCallErrorNumber() const override { return lineErrno_; }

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
    if (!vanished_ && lineError_.empty()) {
      lineError_ = std::strerror(error);
      lineErrno_ = error;
    }
  }
  bool vanished_ = false;
  std::string lineError_;
  int lineErrno_ = 0;

  int fd_;
  std::uint32_t timeoutMs_ = 10;
};

}  // namespace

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

}  // namespace quobin::platform
