// The port of a test that runs through the bit-bang device and an FTDI chip's model (the FT232R
// by default, or one of the H series): the simulated board behind the model, the model kept by the
// test (so that what it played and its close can be read after the device has gone), the port
// opened as the window opens it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "serial/ftdi_bitbang_device.h"
#include "serial/port.h"
#include "sim/ft232r_model.h"
#include "sim/sim_board.h"

namespace quobin {

// The model as the device's bus, while the test keeps it.
class SharedFtdiBus final : public FtdiBus {
 public:
  explicit SharedFtdiBus(std::shared_ptr<sim::Ft232rModel> model) : model_(std::move(model)) {}
  int SetBitMode(std::uint8_t mask, FtdiBitMode mode) override {
    return model_->SetBitMode(mask, mode);
  }
  int SetBaudRate(int baud) override { return model_->SetBaudRate(baud); }
  int SetLatencyTimer(std::uint8_t ms) override { return model_->SetLatencyTimer(ms); }
  int Purge() override { return model_->Purge(); }
  int Write(std::span<const std::uint8_t> bytes) override { return model_->Write(bytes); }
  int Read(std::span<std::uint8_t> bytes) override { return model_->Read(bytes); }
  int ReadPins(std::uint8_t& pins) override { return model_->ReadPins(pins); }
  void Close() override { model_->Close(); }
  std::string ErrorText() const override { return model_->ErrorText(); }
  FtdiChip Chip() const override { return model_->Chip(); }
  int ReadBufferBytes() const override { return model_->ReadBufferBytes(); }

 private:
  std::shared_ptr<sim::Ft232rModel> model_;
};

// The flash after an upload of `bin`: its bytes, erased flash after them.
inline std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> ExpectedFlash(
    const std::vector<std::uint8_t>& bin) {
  std::array<std::uint8_t, sim::Attiny13Chip::kFlashBytes> flash;
  flash.fill(0xFF);
  std::copy(bin.begin(), bin.end(), flash.begin());
  return flash;
}

struct FtdiRig {
  std::shared_ptr<sim::Board> board = std::make_shared<sim::Board>();
  std::shared_ptr<sim::Ft232rModel> model;
  FtdiTiming timing;
  FtdiTiming shortTiming;  // pinRateHz 0: none
  long writtenAtOpen = 0;  // samples the device's measurement took
  bool holdRes = true;     // hold RES behind a chip whose samples stretch (see Open)
  // RES held at GND: longer than any run keeps DTR off outside its restart.
  static constexpr double kResHeldMs = 100;

  // The port open through the device, RTS on as the window leaves it; the model's record
  // starts after the device's measurement. A board behind an FT232R with its erratum has RES
  // held (at GND, as the run's cause asks for such a chip), unless the test set a hold of its
  // own: the erratum's stretches then do no harm. What the run does on a board whose hold a
  // stretch outlasts has tests of its own.
  bool Open(const sim::Ft232rOptions& options = {}, bool shortSteps = false) {
    const bool stretches = !sim::FtdiChipFactsOf(options.chip).exactClock && options.erratum &&
                           options.stretchShare > 0;
    if (stretches && holdRes) board->SetResetHoldMs(kResHeldMs);
    model = std::make_shared<sim::Ft232rModel>(board, options);
    SetDeviceResolver([this, shortSteps](const std::string&) -> std::unique_ptr<SerialDevice> {
      std::string error;
      auto device =
          FtdiBitbangDevice::Open(std::make_unique<SharedFtdiBus>(model), {}, error, shortSteps);
      EXPECT_TRUE(device) << error;
      if (device) timing = device->Timing();
      if (device) shortTiming = device->ShortTiming();
      if (device) writtenAtOpen = static_cast<long>(device->SamplesWritten());
      return device;
    });
    if (PortOpen("COM1:9600,N,8,1") != 1) return false;
    PortSetTimeouts(300);
    PortSetRts(1);
    model->ClearPlayed();
    return true;
  }
  bool closed() const { return model->Closed() && model->DriverGivenBack(); }

  // Every sample the board saw between two others lasted what the device allowed for: none
  // shorter than the shortest it built its phases from.
  void ExpectSamplesWithinTheDevicesAllowance() const {
    const sim::Ft232rPlayed& played = model->Played();
    EXPECT_GT(played.samples, 0);
    const bool both = shortTiming.pinRateHz > 0;
    EXPECT_GE(played.shortestMs, both ? shortTiming.shortestMs : timing.shortestMs);
    // A stretched sample (the FT232R's erratum) lasts up to the stretch the device counts on.
    EXPECT_LE(played.longestMs, std::max(timing.longestMs, timing.stretchMs));
  }
};

}  // namespace quobin
