// A port between the tool and a board that behaves like the adapters people own, on the
// virtual clock: each modem-line call blocks for its time (as an ioctl on a USB adapter waits
// for its USB request) and acts on the board's lines when it returns; CTS can be stuck at one
// level (an adapter that does not pass it); the break can be faked as Linux's ch341 driver
// fakes it for CH34x parts (the set returns at once, the line goes back to mark by itself
// after about 196 ms, the clear returns about 239 ms after the break began).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "serial/clock.h"
#include "serial/serial_device.h"

namespace quobin::testing {

struct SlowPortModel {
  double lineCallMs = 0;         // DTR, RTS and break calls
  double ctsCallMs = 0;          // a CTS reading (0: the level of the adapter's last status report)
  std::optional<bool> ctsStuck;  // CTS always reads this
  bool fakedBreak = false;
  // Called with the clock at every line call; a test changes the model from it (a port that
  // turns slow in the middle of a run).
  std::function<void(SlowPortModel&)> beforeCall;
};

// The ch341 driver's faked break: a NUL at 46 baud holds the line at space this long, and the
// break-off call returns this long after the break began.
inline constexpr double kFakedBreakSpaceMs = 196;
inline constexpr double kFakedBreakCallBackMs = 239;

class SlowPort final : public SerialDevice {
 public:
  SlowPort(std::unique_ptr<SerialDevice> inner, std::shared_ptr<SlowPortModel> model)
      : inner_(std::move(inner)), model_(std::move(model)) {}

  bool Configure(std::string_view controlString) override {
    return inner_->Configure(controlString);
  }
  LineSettings CurrentSettings() const override { return inner_->CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return inner_->ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { inner_->SetTimeouts(c); }
  void SendByte(std::uint8_t value) override { inner_->SendByte(value); }
  int ReadByte() override { return inner_->ReadByte(); }
  void Purge() override { inner_->Purge(); }
  std::uint32_t InputCount() override { return inner_->InputCount(); }

  void SetDtr(bool on) override {
    Call(model_->lineCallMs);
    inner_->SetDtr(on);
  }
  void SetRts(bool on) override {
    Call(model_->lineCallMs);
    inner_->SetRts(on);
  }
  void SetBreak(bool on) override {
    if (!model_->fakedBreak) {
      Call(model_->lineCallMs);
      inner_->SetBreak(on);
      return;
    }
    if (on) {
      breakSince_ = ClockMs();
      inner_->SetBreak(true);
      return;
    }
    Call(model_->lineCallMs);
    if (breakSince_) {
      AdvanceTo(*breakSince_ + kFakedBreakSpaceMs);
      inner_->SetBreak(false);  // the line went back to mark by itself
      AdvanceTo(*breakSince_ + kFakedBreakCallBackMs);
      breakSince_.reset();
    } else {
      inner_->SetBreak(false);
    }
  }
  bool ReadCts() override {
    Call(model_->ctsCallMs);
    const bool level = inner_->ReadCts();
    return model_->ctsStuck.value_or(level);
  }
  bool Vanished() const override { return inner_->Vanished(); }
  std::string LineCallError() const override { return inner_->LineCallError(); }
  int LineCallErrorNumber() const override { return inner_->LineCallErrorNumber(); }

 private:
  void Call(double ms) {
    if (model_->beforeCall) model_->beforeCall(*model_);
    if (ms > 0) AdvanceVirtualClock(ms);
  }
  static void AdvanceTo(double ms) {
    const double now = ClockMs();
    if (ms > now) AdvanceVirtualClock(ms - now);
  }

  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<SlowPortModel> model_;
  std::optional<double> breakSince_;
};

}  // namespace quobin::testing
