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
#include "serial/platform.h"

namespace quobin::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstName = "ftdi";
constexpr std::string_view kSerialPrefix = "ftdi:";
constexpr const char* kWhatItNeeds = "bit-bang needs an FTDI chip (FT232R, FT232H)";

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

// Bus number and address of the USB device that the tty belongs to: the first of its device's
// parents with idVendor, as DescribeAdapter finds it.
bool UsbAddressOfTty(const std::string& tty, const std::string& sysfsRoot, int& bus, int& address) {
  std::error_code ec;
  const fs::path root = fs::canonical(sysfsRoot, ec);
  if (ec) return false;
  for (fs::path at = fs::canonical(root / "class" / "tty" / tty / "device", ec);
       !ec && at.string().size() > root.string().size(); at = at.parent_path()) {
    if (fs::exists(at / "idVendor", ec)) {
      bus = NumberIn(at / "busnum");
      address = NumberIn(at / "devnum");
      return bus > 0 && address > 0;
    }
  }
  return false;
}

std::string Described(const AdapterInfo& info) {
  std::string text = info.product.empty() ? "a USB device" : "a " + info.product;
  text += " (USB " + info.usbId;
  if (!info.driver.empty()) text += ", driver " + info.driver;
  return text + ")";
}

}  // namespace

bool FtdiWantedOf(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                  std::string& error) {
  wanted = {};
  if (EqualsNoCase(name, kFirstName)) {
    wanted.kind = FtdiWanted::Kind::kFirst;
    wanted.describes = "the first FTDI device";
    return true;
  }
  if (name.size() >= kSerialPrefix.size() &&
      EqualsNoCase(std::string_view(name).substr(0, kSerialPrefix.size()), kSerialPrefix)) {
    wanted.kind = FtdiWanted::Kind::kSerial;
    wanted.serial = name.substr(kSerialPrefix.size());
    if (wanted.serial.empty()) {
      error = name + ": give the FTDI device's serial number after \"ftdi:\"";
      return false;
    }
    wanted.describes = "the FTDI device with serial number " + wanted.serial;
    return true;
  }
  if (ComPortNumber(name) == 0) {
    error = name + ": not an FTDI device name (ftdi, ftdi:SERIAL or COM1 to COM256)";
    return false;
  }
  const AdapterInfo info = DescribeAdapter(name, sysfsRoot);
  const std::string tty = info.tty.empty() ? "no tty" : info.tty;
  if (info.usbId.empty()) {
    error = name + " leads to " + tty + (info.driver.empty() ? "" : " (" + info.driver + ")") +
            ", which is not a USB adapter: " + kWhatItNeeds;
    return false;
  }
  const std::string vendor = info.usbId.substr(0, info.usbId.find(':'));
  if (std::strtol(vendor.c_str(), nullptr, 16) != kFtdiVendorId) {
    error = name + " leads to " + tty + ", " + Described(info) +
            ", which is not an FTDI chip: " + kWhatItNeeds;
    return false;
  }
  wanted.kind = FtdiWanted::Kind::kUsbAddress;
  wanted.serial = info.serial;
  if (!UsbAddressOfTty(info.tty, sysfsRoot, wanted.bus, wanted.address)) {
    error = name + " leads to " + tty + ", " + Described(info) +
            ", but the system gives no USB bus and address for it";
    return false;
  }
  wanted.describes = name + " (" + tty + (info.product.empty() ? "" : ", " + info.product) + ")";
  return true;
}

}  // namespace quobin::platform
