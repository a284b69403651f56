// Finding and opening an FTDI chip for synchronous bit-bang by the name a user gives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "serial/ftdi_bus.h"

namespace quobin {

// Why no chip was opened, for the words each front end gives it: the kind, what the name was
// found to lead to, and the USB library's own words where it gave some. `text` is the whole
// reason in English, as quobin-flash prints it.
struct FtdiOpenFailure {
  enum class Kind {
    kNone,
    kNoSupport,         // this build has no USB library to reach FTDI chips through
    kNotAName,          // neither "ftdi", "ftdi:SERIAL" nor a COM name
    kNoSerial,          // "ftdi:" with no serial number after it
    kNoSuchChannel,     // a channel letter other than A to D, or one the chip lacks
    kChannelInUse,      // the channel's ttyUSB is held open by another program (`holder`)
    kNotUsb,            // the COM name leads to no tty, or to one that is no USB adapter
    kNotFtdi,           // it leads to a USB adapter that is not an FTDI chip
    kNoUsbAddress,      // it leads to an FTDI chip whose bus and address the system does not give
    kNoLibrary,         // the USB library could not start
    kCannotList,        // the library could not look for FTDI devices
    kNotFound,          // no FTDI device (with that serial number) on the bus
    kCannotOpen,        // the device was found but not opened (another program, no permission)
    kNoInterface,       // the library refused to select the channel asked for
    kClaimed,           // the open could not claim the channel: another program has it
    kChipLacksChannel,  // the chip that opened has fewer channels than the one asked for
    kNoBitbang,         // it opened, but synchronous bit-bang could not be set up on it
  };
  Kind kind = Kind::kNone;
  std::string tty;     // where a COM name leads ("ttyUSB0"); empty for none
  std::string driver;  // that tty's driver, and its USB device's id and own name
  std::string usbId;
  std::string product;
  std::string serial;                // the serial number asked for
  std::vector<std::string> serials;  // kNotFound: those of the FTDI devices there are
  bool noPermission = false;         // kCannotOpen: the system refused the user the device
  std::string library;               // the USB library's own words
  std::string holder;                // kChannelInUse: the program that holds it ("1234 minicom")
  int channel = 0;                   // the channel asked for, 1 (A) to 4 (D); 0 for none
  std::string asked;      // kNoSuchChannel: the letters after "ftdi:SERIAL:" that are no channel
  int channels = 0;       // kNoSuchChannel, kChipLacksChannel: the channels the chip has
  std::string describes;  // kClaimed, kCannotOpen: the device in words ("the first FTDI device")
  std::string text;
};

// Opens the chip that `name` names: "ftdi" (the first FTDI device), "ftdi:SERIAL" (the one with
// that USB serial number), or a COM name whose link leads to a ttyUSB port on an FTDI chip. The
// kernel's serial driver is detached while the bus is open and attached again by Close().
// nullptr when there is no such device or it cannot be opened; `error` then says which and why.
std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, FtdiOpenFailure& failure);
// The same with the reason in English only (failure.text).
std::unique_ptr<FtdiBus> OpenFtdiBus(const std::string& name, std::string& error);

}  // namespace quobin
