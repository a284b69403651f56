// POSIX backend: where a name "COM1" to "COM256" leads, an entry of the working directory or the
// machine's own serial port, and which of them exist.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>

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

BoardSocketOpener boardSocketOpener = nullptr;

}  // namespace

void SetBoardSocketOpener(BoardSocketOpener opener) {
  boardSocketOpener = opener;
}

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
      if (boardSocketOpener == nullptr) return nullptr;
      return boardSocketOpener(local);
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
      return IsNoPortName(name) ? "no device" : kNoSuchPortName;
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

namespace {

namespace fs = std::filesystem;

constexpr char kMachinePortPrefix[] = "ttyS";
// The USB serial devices: ftdi_sio, cp210x, pl2303 and ch341 give ttyUSB, cdc_acm ttyACM.
constexpr const char* kUsbTtyPrefixes[] = {"ttyUSB", "ttyACM"};

bool StartsWith(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

// The k of "ttySk", or -1.
int MachinePortIndex(const std::string& tty) {
  if (!StartsWith(tty, kMachinePortPrefix)) return -1;
  const std::string digits = tty.substr(sizeof kMachinePortPrefix - 1);
  if (digits.empty() || digits.size() > 3 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoi(digits);
}

// The serial_core "type" of a machine port: 0 (PORT_UNKNOWN) when the kernel found no UART at
// its address, as for the legacy ttyS1 to ttyS3 that most PCs register without having them.
bool UartFound(const fs::path& classEntry) {
  std::ifstream in(classEntry / "type");
  int type = -1;
  in >> type;
  return !in || type != 0;  // a port without the attribute is not one of serial_core's guesses
}

}  // namespace

std::vector<PortListing> ListPorts(const std::string& sysfsRoot) {
  std::vector<PortListing> ports;
  std::set<int> entries;          // numbers an entry of the working directory takes
  std::set<std::string> reached;  // ttys that a COM name reaches
  std::error_code ec;
  for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int n = ComPortNumber(name);
    if (n == 0 || ComPortName(n) != name) continue;  // the names the program looks for
    entries.insert(n);
    const Entry entry = EntryOf(name);
    if (entry != Entry::kBoardSocket && entry != Entry::kDeviceLink) continue;
    PortListing port{n, name, DescribeDevice(name), DescribeAdapter(name, sysfsRoot)};
    if (entry == Entry::kBoardSocket) port.adapter = {};
    if (!port.adapter.tty.empty()) reached.insert(port.adapter.tty);
    ports.push_back(port);
  }
  const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
  std::vector<std::string> unreached;
  for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string tty = it->path().filename().string();
    std::error_code linkError;
    if (!fs::exists(it->path() / "device", linkError)) continue;  // a console, no hardware
    if (const int k = MachinePortIndex(tty); k >= 0) {
      const int n = k + 1;
      if (n > kHighestComPort || entries.count(n) != 0 || !UartFound(it->path())) continue;
      const std::string name = ComPortName(n);
      ports.push_back({n, name, DescribeDevice(name), DescribeAdapter(name, sysfsRoot)});
      continue;
    }
    const bool usb = std::any_of(std::begin(kUsbTtyPrefixes), std::end(kUsbTtyPrefixes),
                                 [&](const char* prefix) { return StartsWith(tty, prefix); });
    if (usb && reached.count(tty) == 0) unreached.push_back(tty);
  }
  std::sort(ports.begin(), ports.end(),
            [](const PortListing& a, const PortListing& b) { return a.number < b.number; });
  std::sort(unreached.begin(), unreached.end());
  for (const std::string& tty : unreached) {
    const std::string path = "/dev/" + tty;
    ports.push_back({0, tty, path, DescribeAdapter(path, sysfsRoot)});
  }
  return ports;
}

}  // namespace quobin::platform
