#include "ui/ftdi_run.h"

#include <chrono>
#include <thread>
#include <utility>

#include "serial/device_control.h"
#include "serial/ftdi_bitbang_device.h"
#include "serial/ftdi_open.h"
#include "serial/ftdi_open_words.h"
#include "ui/port_selection.h"

namespace quobin {

namespace {

FtdiBusOpener& Opener() {
  static FtdiBusOpener opener;
  return opener;
}

// Closing the chip binds the kernel's serial driver to it again, and its tty comes back a
// moment later (udev makes the node anew): the port is opened again within this time.
constexpr auto kTtyBackWithin = std::chrono::seconds(2);
constexpr auto kTtyRetryEvery = std::chrono::milliseconds(50);

std::string ControlOf(int portNumber, const LineSettings& s) {
  return ComPortName(portNumber) + ":" + std::to_string(s.baud) + "," + s.parity + "," +
         std::to_string(s.dataBits) + "," + std::to_string(s.stopBits);
}

}  // namespace

FtdiBusOpener SetFtdiBusOpener(FtdiBusOpener opener) {
  return std::exchange(Opener(), std::move(opener));
}

BitbangPortForRun::BitbangPortForRun(bool bitbang, bool shortSteps) : bitbang_(bitbang) {
  if (!bitbang_) return;
  if (SerialDevice* device = PortDevice()) {
    reopen_ = true;
    control_ = ControlOf(PortNumber, device->CurrentSettings());
    timeout_ = PortTimeoutConstant();
  }
  PortClose();
  previous_ = SetDeviceResolver(
      [this, shortSteps](const std::string& name) -> std::unique_ptr<SerialDevice> {
        name_ = name;
        failure_ = {};
        std::unique_ptr<FtdiBus> bus =
            Opener() ? Opener()(name, failure_) : OpenFtdiBus(name, failure_);
        if (!bus) {
          if (failure_.kind == FtdiOpenFailure::Kind::kNone)
            failure_.kind = FtdiOpenFailure::Kind::kCannotOpen;
          return nullptr;
        }
        std::string error;
        auto device = FtdiBitbangDevice::Open(std::move(bus), FtdiPinMap{}, error, shortSteps);
        if (!device) {
          failure_.kind = FtdiOpenFailure::Kind::kNoBitbang;
          failure_.library = error;
          failure_.text = FtdiFailureWords(name, failure_, TextLanguage::English);
        }
        return device;
      });
  // The port chosen last, also after a COM item whose tty did not open: the cable is found by
  // its name.
  PortOpenDefault(ChosenPortNumber());
}

BitbangPortForRun::~BitbangPortForRun() {
  if (!bitbang_) return;
  PortClose();  // the device plays what is queued and gives the cable back
  SetDeviceResolver(std::move(previous_));
  if (!reopen_) return;
  const auto giveUp = std::chrono::steady_clock::now() + kTtyBackWithin;
  while (PortOpen(control_) != 1 && PortDevice() == nullptr &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kTtyRetryEvery);
  }
  PortSetTimeouts(timeout_);
}

}  // namespace quobin
