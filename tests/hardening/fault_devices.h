// Devices for the flood and fault tests: a board that talks without pause at a given baud
// rate, and a wrapper that makes any device vanish (every call failing at once, as a port
// whose adapter was pulled out answers) from a chosen call on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "serial/clock.h"
#include "serial/serial_device.h"

namespace quobin::testing {

// One character on the line at 8N1: start bit, eight data bits, stop bit.
inline constexpr int kBitsPerCharacter = 10;

// What a talking board has sent and what the reader did with it; shared by every device the
// port opens on it, so reopening keeps the stream going.
struct FloodStream {
  double startMs = 0;
  double byteMs = 0;           // one character's time on the line
  std::uint64_t total = 0;     // bytes the board sends in all
  std::uint64_t consumed = 0;  // read or purged
  std::uint64_t read = 0;
  std::uint64_t purged = 0;

  // Bytes that have arrived by `nowMs`.
  std::uint64_t Arrived(double nowMs) const {
    if (nowMs < startMs) return 0;
    const auto n = static_cast<std::uint64_t>((nowMs - startMs) / byteMs);
    return n < total ? n : total;
  }
  // The stream's byte number i: every value, CR and LF among them, in a fixed order.
  static std::uint8_t Value(std::uint64_t i) {
    return static_cast<std::uint8_t>((i * 7 + (i >> 8)) & 0xFF);
  }
};

class FloodDevice final : public SerialDevice {
 public:
  explicit FloodDevice(std::shared_ptr<FloodStream> stream) : stream_(std::move(stream)) {}

  LineSettings CurrentSettings() const override { return settings_; }
  bool ApplySettings(const LineSettings& s) override {
    settings_ = s;
    return true;
  }
  void SetTimeouts(std::uint32_t c) override { timeoutMs_ = c; }
  void SendByte(std::uint8_t) override {}
  int ReadByte() override {
    const double deadline = ClockMs() + timeoutMs_ + 1.0;
    while (true) {
      const double now = ClockMs();
      if (stream_->Arrived(now) > stream_->consumed) {
        ++stream_->read;
        return FloodStream::Value(stream_->consumed++);
      }
      if (now >= deadline) return -1;
    }
  }
  void Purge() override {
    const std::uint64_t arrived = stream_->Arrived(ClockMs());
    stream_->purged += arrived - stream_->consumed;
    stream_->consumed = arrived;
  }
  std::uint32_t InputCount() override {
    return static_cast<std::uint32_t>(stream_->Arrived(ClockMs()) - stream_->consumed);
  }
  void SetDtr(bool) override {}
  void SetRts(bool) override {}
  void SetBreak(bool) override {}
  bool ReadCts() override { return false; }

 private:
  std::shared_ptr<FloodStream> stream_;
  LineSettings settings_;
  std::uint32_t timeoutMs_ = 0;
};

// When a wrapped device vanishes: after `callsBeforeVanishing` calls have gone through. A
// negative count never vanishes. `onVanish` runs once, at the moment (e.g. to take the board's
// supply away instead).
struct VanishPlan {
  long callsBeforeVanishing = -1;
  bool failCalls = true;  // false: calls still reach the device after the moment
  std::function<void()> onVanish;
  long calls = 0;
  bool vanished = false;
  double vanishedAtMs = -1;
};

class VanishingDevice final : public SerialDevice {
 public:
  VanishingDevice(std::unique_ptr<SerialDevice> inner, std::shared_ptr<VanishPlan> plan)
      : inner_(std::move(inner)), plan_(std::move(plan)) {}

  bool Configure(std::string_view controlString) override {
    return Gone() ? false : inner_->Configure(controlString);
  }
  LineSettings CurrentSettings() const override { return inner_->CurrentSettings(); }
  bool ApplySettings(const LineSettings& s) override {
    return Gone() ? false : inner_->ApplySettings(s);
  }
  void SetTimeouts(std::uint32_t c) override {
    if (!Gone()) inner_->SetTimeouts(c);
  }
  void SendByte(std::uint8_t v) override {
    if (!Gone()) inner_->SendByte(v);
  }
  int ReadByte() override { return Gone() ? -1 : inner_->ReadByte(); }
  void Purge() override {
    if (!Gone()) inner_->Purge();
  }
  std::uint32_t InputCount() override { return Gone() ? 0 : inner_->InputCount(); }
  void SetDtr(bool on) override {
    if (!Gone()) inner_->SetDtr(on);
  }
  void SetRts(bool on) override {
    if (!Gone()) inner_->SetRts(on);
  }
  void SetBreak(bool on) override {
    if (!Gone()) inner_->SetBreak(on);
  }
  bool ReadCts() override { return Gone() ? false : inner_->ReadCts(); }
  // A pulled adapter is known to be gone (as a port's driver reports it); a board whose supply
  // lead came off leaves the device as it was.
  bool Vanished() const override { return plan_->vanished && plan_->failCalls; }

 private:
  // Counts the call; true when it must fail.
  bool Gone() {
    VanishPlan& p = *plan_;
    if (!p.vanished && p.callsBeforeVanishing >= 0 && p.calls >= p.callsBeforeVanishing) {
      p.vanished = true;
      p.vanishedAtMs = ClockMs();
      if (p.onVanish) p.onVanish();
    }
    ++p.calls;
    return p.vanished && p.failCalls;
  }

  std::unique_ptr<SerialDevice> inner_;
  std::shared_ptr<VanishPlan> plan_;
};

}  // namespace quobin::testing
