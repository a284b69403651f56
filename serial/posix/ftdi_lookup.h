// POSIX backend: which FTDI chip a name asks for ("ftdi", "ftdi:SERIAL", "ftdi:SERIAL:A" to
// ":D" for one channel of a multi-channel chip, or a COM name whose link leads to a ttyUSB port
// on an FTDI chip, which names the channel that port is), decided from the name, sysfs and
// /proc alone, before any USB library is asked and without opening a device.
#pragma once

#include <cstdint>
#include <string>

#include "serial/ftdi_open.h"

namespace quobin::platform {

// FTDI's USB vendor id; its bit-bang chips: FT232R 0x6001, FT232H 0x6014 (and FT2232 0x6010,
// FT4232 0x6011, FT-X 0x6015).
inline constexpr std::uint16_t kFtdiVendorId = 0x0403;

struct FtdiWanted {
  enum class Kind {
    kFirst,       // "ftdi": the first FTDI device on the bus
    kSerial,      // "ftdi:SERIAL": the one with that USB serial number
    kUsbAddress,  // a COM name: the USB device its tty belongs to, by bus and address
  };
  Kind kind = Kind::kFirst;
  std::string serial;
  int bus = 0;
  int address = 0;
  // The channel asked for, 1 to 4 for A to D (0: none named, the chip's first), and the
  // ttyUSB the kernel gave that channel where sysfs shows it.
  int channel = 0;
  std::string tty;
  std::string describes;  // in words, for messages: "COM3 (ttyUSB0, FT232R USB UART)"
};

// The channels a chip may have: A to D (the FT4232H has four).
inline constexpr int kFtdiMostChannels = 4;

// What `name` asks for. false, with `error` saying why, for a name that is neither of the
// forms, an empty serial, a channel letter other than A to D or one the chip (as sysfs shows
// it) lacks, a COM name that leads to no USB tty or to one whose USB device is not an FTDI
// chip (naming what it is), or a channel whose ttyUSB another program holds open (naming the
// program). `sysfsRoot` is "/sys" and `procRoot` "/proc"; tests give trees of their own. A COM
// name is resolved as the port opens it (an entry COMn of the working directory).
bool FtdiWantedOf(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                  std::string& error, const std::string& procRoot = "/proc");
// The same with the refusal as a small result (its `text` the English `error` above).
bool FtdiWantedOf(const std::string& name, const std::string& sysfsRoot, FtdiWanted& wanted,
                  FtdiOpenFailure& failure, const std::string& procRoot = "/proc");

}  // namespace quobin::platform
