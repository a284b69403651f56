// POSIX backend: where a name "COM1" to "COM9" leads, an entry of the working directory or the
// machine's own serial port.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin::platform {

namespace {

std::string LinuxTtyFor(int n) {
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace

std::unique_ptr<SerialDevice> OpenDevice(const std::string& name) {
  int n = ComPortNumber(name);
  if (n == 0) return nullptr;
  // An entry COMn in the working directory wins: a link to a device, or the socket of a
  // simulated board.
  // An entry that exists wins even when it leads nowhere: a link to an unplugged adapter means
  // "this port is not there", never "open the machine's own serial port instead".
  const std::string local = ComPortName(n);
  struct stat st {};
  if (lstat(local.c_str(), &st) == 0) {
    struct stat target {};
    // A socket is not a tty; the board socket client takes it (see platform.h).
    if (stat(local.c_str(), &target) == 0 && S_ISSOCK(target.st_mode))
      return OpenBoardSocket(local);
    return OpenDevicePath(local);
  }
  return OpenDevicePath(LinuxTtyFor(n));
}

std::string DescribeDevice(const std::string& name) {
  int n = ComPortNumber(name);
  if (n == 0) return "no device";
  const std::string local = ComPortName(n);
  struct stat st {};
  if (lstat(local.c_str(), &st) == 0) {
    struct stat target {};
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
