// POSIX backend: where a name "COM1" to "COM9" leads, an entry of the working directory or the
// machine's own serial port.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin::platform {

namespace {

std::string LinuxTtyFor(int n) {
  return "/dev/ttyS" + std::to_string(n - 1);
}

// What the entry COMn of the working directory is. Only a symbolic link or a socket makes a
// port of it: a regular file or a folder named COM3 is no device, and opening it for writing
// would put the terminal's bytes over its contents.
enum class Entry {
  kAbsent,       // no entry: the machine's own serial port
  kBoardSocket,  // a socket, or a link to one: a simulated board
  kDeviceLink,   // a link to a character device: an adapter's tty
  kOtherLink,    // a link that leads nowhere or to what is no device: a port that is not there
  kNotAPort,     // a regular file, a folder, anything else: a port that is not there
};

Entry EntryOf(const std::string& local) {
  struct stat entry {};
  if (lstat(local.c_str(), &entry) != 0) return Entry::kAbsent;
  if (S_ISSOCK(entry.st_mode)) return Entry::kBoardSocket;
  if (!S_ISLNK(entry.st_mode)) return Entry::kNotAPort;
  struct stat target {};
  if (stat(local.c_str(), &target) != 0) return Entry::kOtherLink;
  if (S_ISSOCK(target.st_mode)) return Entry::kBoardSocket;
  if (S_ISCHR(target.st_mode)) return Entry::kDeviceLink;
  return Entry::kOtherLink;
}

}  // namespace

std::unique_ptr<SerialDevice> OpenDevice(const std::string& name) {
  const int n = ComPortNumber(name);
  if (n == 0) return nullptr;
  // An entry COMn in the working directory wins: a link to a device, or the socket of a
  // simulated board. An entry that exists wins even when it leads nowhere: a link to an
  // unplugged adapter, or a file that happens to be named COM3, means "this port is not
  // there", never "open the machine's own serial port instead".
  const std::string local = ComPortName(n);
  switch (EntryOf(local)) {
    case Entry::kAbsent:
      return OpenDevicePath(LinuxTtyFor(n));
    case Entry::kBoardSocket:
      // A socket is not a tty; the board socket client takes it (see platform.h).
      return OpenBoardSocket(local);
    case Entry::kDeviceLink:
      return OpenDevicePath(local);
    case Entry::kOtherLink:
      // A link to something that is there but is no device: the system said nothing.
      if (errno == 0) errno = ENODEV;
      break;
    case Entry::kNotAPort:
      break;
  }
  return nullptr;
}

DeviceReach ReachOf(const std::string& name) {
  DeviceReach reach;
  const int n = ComPortNumber(name);
  if (n == 0) return reach;
  const std::string local = ComPortName(n);
  reach.entry = "./" + local;
  switch (EntryOf(local)) {
    case Entry::kAbsent:
      reach.kind = DeviceReach::Kind::kMachinePort;
      reach.path = LinuxTtyFor(n);
      reach.entry.clear();
      break;
    case Entry::kBoardSocket:
      reach.kind = DeviceReach::Kind::kBoardSocket;
      break;
    case Entry::kDeviceLink:
    case Entry::kOtherLink: {
      reach.kind = DeviceReach::Kind::kLink;
      char target[4096];
      const ssize_t len = readlink(local.c_str(), target, sizeof target - 1);
      if (len > 0) reach.path.assign(target, static_cast<std::size_t>(len));
      break;
    }
    case Entry::kNotAPort:
      reach.kind = DeviceReach::Kind::kNotAPort;
      break;
  }
  return reach;
}

std::string DescribeDevice(const std::string& name) {
  const DeviceReach reach = ReachOf(name);
  switch (reach.kind) {
    case DeviceReach::Kind::kNoPortName:
      return "no device";
    case DeviceReach::Kind::kMachinePort:
      return reach.path;
    case DeviceReach::Kind::kBoardSocket:
      return "simulated board " + reach.entry;
    case DeviceReach::Kind::kLink:
      return reach.path.empty() ? reach.entry : reach.path + " (link " + reach.entry + ")";
    case DeviceReach::Kind::kNotAPort:
      break;
  }
  return "no device (" + reach.entry + " is neither a link nor a socket)";
}

}  // namespace quobin::platform
