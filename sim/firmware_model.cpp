#include "sim/firmware_model.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace quobin::sim {
namespace {

constexpr std::uint8_t kPwmPin = 1 << 0;  // OC0A
constexpr int kAdc2Pin = 4;
constexpr int kAdc3Pin = 3;
constexpr int kOsccalMax = 127;  // OSCCAL holds seven bits on the ATtiny13
constexpr double kPwmTop = 255;

bool ValidPin(int pin) {
  return pin >= 0 && pin < kBoardPinCount;
}

}  // namespace

FirmwareModel::FirmwareModel() = default;

void FirmwareModel::Reset(double timeMs) {
  portb_ = 0;
  ddrb_ = 0;
  pwmOn_ = false;
  pwmValue_ = 0;
  pwmStartMs_ = timeMs;
  osccal_ = kFactoryOsccal;
  await_ = Await::Command;
  calibrationCount_ = 0;
  busyUntilMs_ = timeMs;
}

void FirmwareModel::Start(double timeMs) {
  nowMs_ = std::max(nowMs_, timeMs);
  Reset(timeMs);
  running_ = true;
  startMs_ = timeMs;
  // Start-up code: the UART's transmit pin goes high (idle) as an output, and the
  // oscillator takes the value a calibration stored in EEPROM.
  portb_ = kUartTxPin;
  ddrb_ = kUartTxPin;
  if (eepromOsccal_) osccal_ = *eepromOsccal_;
  RetargetFilter(timeMs);
}

void FirmwareModel::Stop(double timeMs) {
  nowMs_ = std::max(nowMs_, timeMs);
  if (!running_) return;
  running_ = false;
  Reset(timeMs);
  RetargetFilter(timeMs);
}

void FirmwareModel::Advance(double timeMs) {
  nowMs_ = std::max(nowMs_, timeMs);
}

void FirmwareModel::Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) {
  nowMs_ = std::max(nowMs_, timeMs);
  if (!running_) return;
  const double act = std::max(timeMs, busyUntilMs_) + kCommandLatencyMs;
  busyUntilMs_ = act;

  if (TakeAwaitedByte(byte, timeMs, act)) return;
  RunCommand(byte, act, replies);
}

bool FirmwareModel::TakeAwaitedByte(std::uint8_t byte, double timeMs, double act) {
  switch (await_) {
    case Await::PortValue:
      portb_ = static_cast<std::uint8_t>((portb_ & ~kUserPins) | (byte & kUserPins));
      await_ = Await::Command;
      RetargetFilter(act);
      return true;
    case Await::DirectionValue:
      ddrb_ = static_cast<std::uint8_t>((ddrb_ & ~kUserPins) | (byte & kUserPins));
      await_ = Await::Command;
      RetargetFilter(act);
      return true;
    case Await::PwmValue:
      pwmValue_ = byte;
      await_ = Await::Command;
      RetargetFilter(act);
      return true;
    case Await::CalibrationByte:
      // The firmware times the low phase of the byte itself, from its start bit on.
      Measure(byte, timeMs);
      return true;
    case Await::Command:
      break;
  }
  return false;
}

void FirmwareModel::RunCommand(std::uint8_t byte, double act, std::vector<TimedByte>& replies) {
  switch (byte) {
    case kCmdSetPort:
      await_ = Await::PortValue;
      break;
    case kCmdSetDirection:
      await_ = Await::DirectionValue;
      break;
    case kCmdSetPwm:
      await_ = Await::PwmValue;
      break;
    case kCmdStartPwm:
      // Timer0 set up once: a second 18 rewrites the same settings and the counter runs on.
      if (!pwmOn_) {
        pwmOn_ = true;
        pwmStartMs_ = act;
        RetargetFilter(act);
      }
      break;
    case kCmdReadPins:
      Reply(act, {PinLevelsAt(act)}, replies);
      break;
    case kCmdReadAdc2:
    case kCmdReadAdc3: {
      const int n = Adc10(PinVolts(byte == kCmdReadAdc2 ? kAdc2Pin : kAdc3Pin, act));
      Reply(act + kAdcConversionMs,
            {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)}, replies);
      break;
    }
    case kCmdCaptureOne: {
      // The samples go to RAM first (the chip has 64 bytes of it), then out on the UART.
      std::vector<std::uint8_t> samples;
      for (int i = 0; i < kOneChannelSamples; ++i)
        samples.push_back(ChannelASample(act + i * kSamplePeriodMs));
      Reply(act + (kOneChannelSamples - 1) * kSamplePeriodMs + kAdcConversionMs, samples, replies);
      break;
    }
    case kCmdCaptureTwo: {
      std::vector<std::uint8_t> samples;
      for (int i = 0; i < kTwoChannelSamples; ++i) {
        const double t = act + i * kSamplePeriodMs;
        samples.push_back(ChannelASample(t));
        samples.push_back(ChannelBSample(t));
      }
      Reply(act + (kTwoChannelSamples - 1) * kSamplePeriodMs + kAdcConversionMs, samples, replies);
      break;
    }
    case kCmdCalibrate:
      await_ = Await::CalibrationByte;
      calibrationCount_ = 0;
      calibrationStartMs_ = act;
      break;
    default:
      break;  // not a command: ignored
  }
}

void FirmwareModel::Reply(double startMs, const std::vector<std::uint8_t>& bytes,
                          std::vector<TimedByte>& replies) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    replies.push_back({startMs + static_cast<double>(i) * kUartByteMs, bytes[i]});
  // The software UART holds the firmware until the last stop bit is out.
  busyUntilMs_ = startMs + static_cast<double>(bytes.size()) * kUartByteMs;
}

void FirmwareModel::Measure(std::uint8_t byte, double timeMs) {
  // Sent LSB first, a byte keeps the line low for its start bit and its low-order zero bits.
  const int lowBits = 1 + (byte == 0 ? kBoardDataBits : std::countr_zero(byte));
  const double lowMs = lowBits * lineByteMs_ / kBoardBitsPerByte;
  const int count = static_cast<int>(std::floor(lowMs * kCpuHz * ClockRatio() / 1000));
  // A 0 byte at 9600 baud lasts 9 bit times low: 1,125 cycles at an exact 1.2 MHz. The
  // firmware steps OSCCAL by one while it counts more than half a step off.
  const double expected = kCalibrationLowBits * kUartByteMs / kBoardBitsPerByte * kCpuHz / 1000;
  if (count > expected * (1 + kOsccalStep / 2) && osccal_ > 0) {
    --osccal_;
  } else if (count < expected * (1 - kOsccalStep / 2) && osccal_ < kOsccalMax) {
    ++osccal_;
  }
  if (++calibrationCount_ < kCalibrationMeasureBytes) return;
  eepromOsccal_ = osccal_;
  calibration_ = Calibration{calibrationStartMs_, timeMs, osccal_, count};
  ++calibrationRuns_;
  await_ = Await::Command;
}

double FirmwareModel::ClockRatioFor(std::uint8_t osccal) const {
  return 1 + kFactoryClockError + (osccal - kFactoryOsccal) * kOsccalStep;
}

std::int64_t FirmwareModel::CyclesSinceStart(double timeMs) const {
  return std::llround((timeMs - startMs_) * kCpuHz / 1000);
}

bool FirmwareModel::PwmLevelAt(double timeMs) const {
  // Timer0 counts 0..255..0 in 510 cycles; non-inverting OC0A is high while the count lies
  // below OCR0A, so 2 x OCR0A cycles of every period: always low at 0, always high at 255.
  std::int64_t p = std::llround((timeMs - pwmStartMs_) * kCpuHz / 1000) % kPwmPeriodCycles;
  if (p < 0) p += kPwmPeriodCycles;
  return p < pwmValue_ || p >= kPwmPeriodCycles - pwmValue_;
}

double FirmwareModel::PinVolts(int pin, double timeMs) const {
  if (!ValidPin(pin)) return 0;
  const std::uint8_t bit = static_cast<std::uint8_t>(1 << pin);
  if (running_ && (ddrb_ & bit)) {
    if (bit == kPwmPin && pwmOn_) return PwmLevelAt(timeMs) ? kSupplyVolts : 0;
    return (portb_ & bit) ? kSupplyVolts : 0;
  }
  if ((pin == kBoardS1Pin && pressed_[0]) || (pin == kBoardS2Pin && pressed_[1])) return 0;
  if (applied_[pin]) return *applied_[pin];
  return kSupplyVolts;  // pulled up
}

std::uint8_t FirmwareModel::PinLevelsAt(double timeMs) const {
  std::uint8_t levels = 0;
  for (int pin = 0; pin < kBoardPinCount; ++pin)
    if (PinVolts(pin, timeMs) >= kSupplyVolts / 2) levels |= static_cast<std::uint8_t>(1 << pin);
  return levels;
}

std::uint8_t FirmwareModel::OutputLevels() const {
  return running_ ? static_cast<std::uint8_t>(PinLevelsAt(nowMs_) & OutputDirections()) : 0;
}

std::uint8_t FirmwareModel::OutputDirections() const {
  return running_ ? static_cast<std::uint8_t>(ddrb_ & kBoardPinMask) : 0;
}

double FirmwareModel::FilterInputVolts() const {
  if (running_ && (ddrb_ & kPwmPin) && pwmOn_) return pwmValue_ / kPwmTop * kSupplyVolts;
  return PinVolts(0, nowMs_);
}

void FirmwareModel::RetargetFilter(double timeMs) {
  // The output so far follows the old target; from here on it heads for the new one.
  const double t = std::max(timeMs, filterMs_);
  filterVolts_ = ChannelAVolts(t);
  filterMs_ = t;
  filterTarget_ = FilterInputVolts();
}

double FirmwareModel::ChannelAVolts(double timeMs) const {
  const double dt = std::max(0.0, timeMs - filterMs_);
  return filterTarget_ + (filterVolts_ - filterTarget_) * std::exp(-dt / kFilterTauMs);
}

std::uint8_t FirmwareModel::ChannelBSample(double timeMs) const {
  const std::int64_t half = kTrianglePeriodCycles / 2;
  std::int64_t p = CyclesSinceStart(timeMs) % kTrianglePeriodCycles;
  if (p < 0) p += kTrianglePeriodCycles;
  const std::int64_t rise = p <= half ? p : kTrianglePeriodCycles - p;
  // The 8-bit reading of rise / half x VCC.
  return static_cast<std::uint8_t>(std::min<std::int64_t>(255, rise * 256 / half));
}

int FirmwareModel::Adc10(double volts) {
  // ADC = Vin x 1024 / Vref, saturating at 1023 (data sheet).
  const double v = std::clamp(volts, 0.0, kSupplyVolts);
  return std::min(kAdcMax, static_cast<int>(std::floor(v * 1024 / kSupplyVolts)));
}

std::uint8_t FirmwareModel::Sample8(double volts) {
  return static_cast<std::uint8_t>(Adc10(volts) >> 2);  // ADCH with ADLAR set
}

void FirmwareModel::SetButton(Button button, bool pressed) {
  pressed_[button == Button::S1 ? 0 : 1] = pressed;
  RetargetFilter(nowMs_);
}

void FirmwareModel::SetAdcVoltage(int channel, double volts) {
  if (channel != 2 && channel != 3) return;
  applied_[channel == 2 ? kAdc2Pin : kAdc3Pin] = std::clamp(volts, 0.0, kSupplyVolts);
}

void FirmwareModel::SetInputLevel(int pin, bool high) {
  if (!ValidPin(pin)) return;
  applied_[pin] = high ? kSupplyVolts : 0.0;
  RetargetFilter(nowMs_);
}

void FirmwareModel::ReleasePin(int pin) {
  if (!ValidPin(pin)) return;
  applied_[pin].reset();
  RetargetFilter(nowMs_);
}

}  // namespace quobin::sim
