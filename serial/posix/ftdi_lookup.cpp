// POSIX backend: the FTDI chip a name asks for. A COM name is followed as the port follows it
// (DescribeAdapter); the USB device's bus and address come from the same sysfs device, so that
// the library opens the very chip the link leads to. Nothing is opened but sysfs files.
#include "serial/posix/ftdi_lookup.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "serial/device_control.h"
#include "serial/ftdi_open_words.h"
#include "serial/platform.h"

namespace quobin::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstName = "ftdi";
constexpr std::string_view kSerialPrefix = "ftdi:";

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int NumberIn(const fs::path& file) {
  std::ifstream in(file);
  int n = 0;
  return (in >> n) ? n : 0;
}

std::string TextIn(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// What sysfs shows of the USB device a tty belongs to (the first of its device's parents with
// idVendor, as DescribeAdapter finds it) and of the interface on the way (the chip's channel).
struct TtyUsb {
  bool found = false;
  int bus = 0, address = 0;
  std::string vendor, serial;
  int interfaces = 0;  // bNumInterfaces: a channel each on an FTDI chip
  int channel = 0;     // bInterfaceNumber + 1, 0 where none was on the way
};

TtyUsb UsbOfTty(const std::string& tty, const std::string& sysfsRoot) {
  TtyUsb usb;
  std::error_code ec;
  const fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec) return usb;
  for (fs::path at = fs::canonical(root / "class" / "tty" / tty / "device", ec);
       !ec && at.string().size() > root.string().size(); at = at.parent_path()) {
    if (usb.channel == 0 && fs::exists(at / "bInterfaceNumber", ec))
      usb.channel =
          static_cast<int>(std::strtol(TextIn(at / "bInterfaceNumber").c_str(), nullptr, 16)) + 1;
    if (fs::exists(at / "idVendor", ec)) {
      usb.found = true;
      usb.bus = NumberIn(at / "busnum");
      usb.address = NumberIn(at / "devnum");
      usb.vendor = TextIn(at / "idVendor");
      usb.serial = TextIn(at / "serial");
      usb.interfaces = NumberIn(at / "bNumInterfaces");
      return usb;
    }
  }
  return usb;
}

// The FTDI chip with this serial number as sysfs shows it, through its ttys: the channels it
// has (0 where no tty of it is there) and the tty of `channel`.
void ChipOfSerial(const std::string& serial, int channel, const std::string& sysfsRoot,
                  int& channels, std::string& tty) {
  channels = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(sysfsRoot) / "class" / "tty", ec)) {
    const std::string name = entry.path().filename().string();
    const TtyUsb usb = UsbOfTty(name, sysfsRoot);
    if (!usb.found || usb.serial != serial ||
        std::strtol(usb.vendor.c_str(), nullptr, 16) != kFtdiVendorId)
      continue;
    channels = std::max(channels, usb.interfaces);
    if (usb.channel == std::max(1, channel)) tty = name;
  }
}

// The program that holds /dev/TTY open, as "PID (NAME)"; empty when none that /proc shows.
std::string HolderOf(const std::string& tty, const std::string& procRoot) {
  const std::string device = "/dev/" + tty;
  std::error_code ec;
  for (const auto& process : fs::directory_iterator(procRoot, ec)) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        }))
      continue;
    std::error_code fdError;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError).string() == device)
        return pid + " (" + TextIn(process.path() / "comm") + ")";
    }
  }
  return {};
}

// The channel letter after "ftdi:SERIAL:", into `channel`; false for one that is no channel.
bool ChannelOf(const std::string& letter, int& channel) {
  const char c = letter.size() == 1
                     ? static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))
                     : 0;
  if (c < 'A' || c >= 'A' + kFtdiMostChannels) return false;
  channel = c - 'A' + 1;
  return true;
}

// The failure of `kind`, its details already in `failure`, with its English words as `text`.
bool Refused(const std::string& name, FtdiOpenFailure::Kind kind, FtdiOpenFailure& failure) {
  failure.kind = kind;
  failure.text = FtdiFailureWords(name, failure, TextLanguage::English);
  return false;
}

// The open takes the channel from the kernel's serial driver: one that another program holds
// open as its ttyUSB is refused, by the program's name, before that happens.
bool InUse(const std::string& name, const std::string& procRoot, const FtdiWanted& wanted,
           FtdiOpenFailure& failure) {
  if (wanted.tty.empty()) return true;
  const std::string holder = HolderOf(wanted.tty, procRoot);
  if (holder.empty()) return true;
  failure.tty = wanted.tty;
  failure.holder = holder;
  failure.channel = wanted.channel;
  return Refused(name, FtdiOpenFailure::Kind::kChannelInUse, failure);
}

// "ftdi:SERIAL" or "ftdi:SERIAL:CHANNEL": the device of that serial number, and the channel
// when one is given; false, with the failure told, for a channel it does not have, no serial
// number, or a device another program holds.
bool WantedBySerial(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                    FtdiOpenFailure& failure, const std::string& procRoot) {
  using Kind = FtdiOpenFailure::Kind;
  wanted.kind = FtdiWanted::Kind::kSerial;
  wanted.serial = name.substr(kSerialPrefix.size());
  const std::size_t colon = wanted.serial.find(':');
  if (colon != std::string::npos) {
    if (!ChannelOf(wanted.serial.substr(colon + 1), wanted.channel)) {
      failure.asked = wanted.serial.substr(colon + 1);
      return Refused(name, Kind::kNoSuchChannel, failure);
    }
    wanted.serial.resize(colon);
  }
  if (wanted.serial.empty()) return Refused(name, Kind::kNoSerial, failure);
  wanted.describes = "the FTDI device with serial number " + wanted.serial;
  if (wanted.channel > 0) {
    int channels = 0;
    ChipOfSerial(wanted.serial, wanted.channel, sysfsRoot, channels, wanted.tty);
    wanted.describes = "channel " + FtdiChannelLetter(wanted.channel) + " of " + wanted.describes;
    if (channels > 0 && wanted.channel > channels) {
      failure.serial = wanted.serial;
      failure.channel = wanted.channel;
      failure.channels = channels;
      return Refused(name, Kind::kNoSuchChannel, failure);
    }
  }
  return InUse(name, procRoot, wanted, failure);
}

}  // namespace

bool FtdiWantedOf(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                  std::string& error, const std::string& procRoot) {
  FtdiOpenFailure failure;
  const bool found = FtdiWantedOf(name, sysfsRoot, wanted, failure, procRoot);
  error = failure.text;
  return found;
}

bool FtdiWantedOf(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                  FtdiOpenFailure& failure, const std::string& procRoot) {
  using Kind = FtdiOpenFailure::Kind;
  failure = {};
  wanted = {};
  if (EqualsNoCase(name, kFirstName)) {
    wanted.kind = FtdiWanted::Kind::kFirst;
    wanted.describes = "the first FTDI device";
    return true;
  }
  if (name.size() >= kSerialPrefix.size() &&
      EqualsNoCase(std::string_view(name).substr(0, kSerialPrefix.size()), kSerialPrefix)) {
    return WantedBySerial(name, sysfsRoot, wanted, failure, procRoot);
  }
  if (ComPortNumber(name) == 0) return Refused(name, Kind::kNotAName, failure);
  const AdapterInfo info = DescribeAdapter(name, sysfsRoot);
  const std::string tty = info.tty.empty() ? "no tty" : info.tty;
  failure.tty = info.tty;
  failure.driver = info.driver;
  failure.usbId = info.usbId;
  failure.product = info.product;
  if (info.usbId.empty()) return Refused(name, Kind::kNotUsb, failure);
  const std::string vendor = info.usbId.substr(0, info.usbId.find(':'));
  if (std::strtol(vendor.c_str(), nullptr, 16) != kFtdiVendorId)
    return Refused(name, Kind::kNotFtdi, failure);
  wanted.kind = FtdiWanted::Kind::kUsbAddress;
  wanted.serial = info.serial;
  const TtyUsb usb = UsbOfTty(info.tty, sysfsRoot);
  wanted.bus = usb.bus;
  wanted.address = usb.address;
  if (!usb.found || wanted.bus <= 0 || wanted.address <= 0)
    return Refused(name, Kind::kNoUsbAddress, failure);
  // A port of a multi-channel chip is one of its channels: the one the tty's interface is.
  if (usb.interfaces > 1 && usb.channel > 0) wanted.channel = usb.channel;
  wanted.tty = info.tty;
  wanted.describes = name + " (" + tty + (info.product.empty() ? "" : ", " + info.product) +
                     (wanted.channel > 0 ? ", channel " + FtdiChannelLetter(wanted.channel) : "") +
                     ")";
  return InUse(name, procRoot, wanted, failure);
}

}  // namespace quobin::platform
