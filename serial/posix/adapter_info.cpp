// POSIX backend: what adapter a serial device is, from Linux's sysfs. The tty's class entry
// links to its device; that device's driver link names the driver, and the USB device, if any,
// is the first of its parents with idVendor and idProduct. Nothing is opened but sysfs files.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "serial/device_control.h"
#include "serial/platform.h"

namespace quobin::platform {

namespace fs = std::filesystem;

namespace {

// Links followed from a name to its tty: /dev/serial/by-id/... to ../../ttyUSB0 is two.
constexpr int kMostLinks = 16;

// The first line of a sysfs attribute, or empty.
std::string Attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

bool Within(const fs::path& p, const fs::path& root) {
  const std::string ps = p.string(), rs = root.string();
  return ps.size() > rs.size() && ps.compare(0, rs.size(), rs) == 0;
}

// The name of the tty a path leads to, following its links by their text (lstat and readlink
// only: the device itself is never touched).
std::string TtyNameOf(fs::path p) {
  std::error_code ec;
  for (int i = 0; i < kMostLinks && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p.lexically_normal().filename().string();
}

AdapterInfo AdapterOfTty(const std::string& ttyName, const std::string& sysfsRoot) {
  AdapterInfo info;
  info.tty = ttyName;
  std::error_code ec;
  const fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec || ttyName.empty()) return info;
  const fs::path device = root / "class" / "tty" / ttyName / "device";
  const fs::path driver = fs::read_symlink(device / "driver", ec);
  if (!ec) info.driver = driver.filename().string();
  fs::path at = fs::canonical(device, ec);
  for (; !ec && Within(at, root); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", ec) && fs::exists(at / "idProduct", ec)) {
      info.usbId = Attribute(at / "idVendor") + ":" + Attribute(at / "idProduct");
      info.serial = Attribute(at / "serial");
      info.product = Attribute(at / "product");
      info.manufacturer = Attribute(at / "manufacturer");
      break;
    }
  }
  return info;
}

}  // namespace

AdapterInfo DescribeAdapter(const std::string& nameOrPath, const std::string& sysfsRoot) {
  std::string path = nameOrPath;
  if (const int n = ComPortNumber(nameOrPath); n != 0) {
    // As OpenDevice resolves it: an entry of the working directory, else the machine's port.
    std::error_code ec;
    const std::string local = ComPortName(n);
    path = fs::symlink_status(local, ec).type() != fs::file_type::not_found && !ec
               ? local
               : "/dev/ttyS" + std::to_string(n - 1);
  }
  return AdapterOfTty(TtyNameOf(path), sysfsRoot);
}

}  // namespace quobin::platform
