// Runs of the window through an FTDI cable in synchronous bit-bang ("FTDI-Bitbang" in the Chip
// menu). For the run alone the port is closed, the FTDI chip that the selected COM name leads
// to is opened as the bit-bang device, and afterwards the port is opened again with the
// settings it had: bit-bang detaches the kernel's serial driver, so the terminal and the line
// boxes keep their tty between runs. No Qt.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "serial/ftdi_bus.h"
#include "serial/ftdi_open.h"
#include "serial/port.h"

namespace quobin {

// Opens the chip a name leads to (OpenFtdiBus); tests put a model of the chip in its place.
using FtdiBusOpener =
    std::function<std::unique_ptr<FtdiBus>(const std::string& name, FtdiOpenFailure& failure)>;
// Replaces the opener; an empty function restores OpenFtdiBus. Returns the old one.
FtdiBusOpener SetFtdiBusOpener(FtdiBusOpener opener);

// Held around a run. With `bitbang` false it does nothing.
class BitbangPortForRun {
 public:
  // `shortSteps`: the run has the fast profile's phases (FtdiBitbangDevice::Open).
  explicit BitbangPortForRun(bool bitbang, bool shortSteps = false);
  ~BitbangPortForRun();
  BitbangPortForRun(const BitbangPortForRun&) = delete;
  BitbangPortForRun& operator=(const BitbangPortForRun&) = delete;

  // Why the chip could not be opened (the run then finds no port): the port's name and the
  // failure, whose kind is kNone when it was opened. A chip that opened but took no bit-bang
  // set-up is kNoBitbang, with the device's reason as the library's words.
  bool Failed() const { return failure_.kind != FtdiOpenFailure::Kind::kNone; }
  const FtdiOpenFailure& Failure() const { return failure_; }
  const std::string& Name() const { return name_; }

 private:
  bool bitbang_;
  bool reopen_ = false;  // a port was open before the run
  std::string control_;  // and its settings, "COM3:9600,N,8,1"
  std::int32_t timeout_ = 0;
  DeviceResolver previous_;
  FtdiOpenFailure failure_;
  std::string name_;
};

}  // namespace quobin
