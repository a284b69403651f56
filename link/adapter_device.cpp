#include "link/adapter_device.h"

#include <cerrno>
#include <string>

#include "link/simulated_lines.h"
#include "serial/clock.h"

namespace quobin {

namespace {

constexpr double kNsPerMs = 1e6;

class AdapterDevice final : public SerialDevice, public SimulatedLines {
 public:
  AdapterDevice(const adapter::Model& model, std::uint64_t seed, std::unique_ptr<SerialDevice> port)
      : model_(model), draws_(seed), port_(std::move(port)) {}

  bool Configure(std::string_view controlString) override {
    return port_->Configure(controlString);
  }
  LineSettings CurrentSettings() const override { return port_->CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override { return port_->ApplySettings(s); }
  void SetTimeouts(std::uint32_t c) override { port_->SetTimeouts(c); }
  void SendByte(std::uint8_t value) override { port_->SendByte(value); }
  int ReadByte() override { return port_->ReadByte(); }
  void Purge() override { port_->Purge(); }
  std::uint32_t InputCount() override { return port_->InputCount(); }
  void MarkFrame(bool inFrame) override { port_->MarkFrame(inFrame); }
  bool Vanished() const override { return port_->Vanished(); }
  double CtsHoldsUntilMs() override { return CtsHoldsUntilMsOf(*port_); }
  void ExcuseOwnDelay(double ms) override { ExcuseOwnDelayOf(*port_, ms); }

  std::string ModelledAdapter() const override { return std::string(model_.name); }
  std::string LineCallError() const override {
    const std::string own = port_->LineCallError();
    return own.empty() ? refused_ : own;
  }
  int LineCallErrorNumber() const override {
    if (!port_->LineCallError().empty()) return port_->LineCallErrorNumber();
    // The one refusal of the table, cdc-acm's break on a device that announces none.
    return refused_.empty() ? 0 : EOPNOTSUPP;
  }

  void SetDtr(bool on) override {
    // One request carries both lines: an RTS change kept for it goes out with it.
    Call(model_.lineCall, [&] {
      if (rtsKept_) {
        port_->SetRts(rtsWanted_);
        rtsKept_ = false;
      }
      port_->SetDtr(on);
    });
  }

  void SetRts(bool on) override {
    if (model_.rtsWithNextDtr) {
      rtsWanted_ = on;
      rtsKept_ = true;
      return;
    }
    Call(model_.lineCall, [&] { port_->SetRts(on); });
  }

  void SetBreak(bool on) override {
    switch (model_.breaks) {
      case adapter::BreakHandling::kDriven:
        Call(model_.lineCall, [&] { port_->SetBreak(on); });
        return;
      case adapter::BreakHandling::kRefused:
        // The driver refuses before it asks the device: at once, and the line stays.
        if (refused_.empty()) refused_ = std::string(model_.refusal);
        return;
      case adapter::BreakHandling::kFaked:
        if (on) {
          // The set only starts the NUL; the board's adapter ends the space by itself.
          fakedSinceNs_ = ClockCounterNs();
          fakedUnderWay_ = true;
          port_->SetBreak(true);
        } else {
          // The clear waits for the NUL and its stop bits, then puts the rate back with one
          // request. The line has long been at mark; the message only says so again.
          if (fakedUnderWay_) {
            WaitUntilNs(fakedSinceNs_ +
                        static_cast<std::int64_t>(adapter::kFakedClearMs * kNsPerMs));
          }
          fakedUnderWay_ = false;
          Call(model_.lineCall, [&] { port_->SetBreak(false); });
        }
        return;
    }
  }

  bool ReadCts() override {
    if (model_.cts == adapter::CtsReport::kAlwaysOn) return true;
    bool level = false;
    Call(model_.ctsCall, [&] { level = port_->ReadCts(); });
    return level;
  }

 private:
  template <typename Act>
  void Call(const adapter::CallTime& figure, Act act) {
    const std::int64_t start = ClockCounterNs();
    const double ms = draws_.Time(figure);
    if (ms <= 0) {
      act();
      return;
    }
    WaitUntilNs(start + static_cast<std::int64_t>(ms * model_.actsAtShare * kNsPerMs));
    act();
    WaitUntilNs(start + static_cast<std::int64_t>(ms * kNsPerMs));
  }

  // The call blocks the caller as the driver's ioctl does; spinning on the counter keeps the
  // virtual clock's runs exact (every reading moves it on).
  static void WaitUntilNs(std::int64_t ns) {
    while (ClockCounterNs() < ns) {
    }
  }

  const adapter::Model& model_;
  adapter::Draws draws_;
  std::unique_ptr<SerialDevice> port_;
  std::string refused_;
  bool rtsKept_ = false;
  bool rtsWanted_ = false;
  bool fakedUnderWay_ = false;
  std::int64_t fakedSinceNs_ = 0;
};

}  // namespace

std::unique_ptr<SerialDevice> BehindAdapter(const adapter::Model& model, std::uint64_t seed,
                                            std::unique_ptr<SerialDevice> port) {
  return std::make_unique<AdapterDevice>(model, seed, std::move(port));
}

}  // namespace quobin
