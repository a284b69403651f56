// The board's interface firmware, modelled: the one-byte command set the tool's service panels
// speak over the data lines. The chip runs it from its 9.6 MHz RC oscillator divided by 8
// (CKDIV8 as shipped): 1.2 MHz. Its software UART takes bytes on PB2 and sends on PB1 (driven
// high, the line's idle level, while the chip runs); commands 16 and 17 own bits 0, 3 and 4 of
// PORTB and DDRB, Timer0 makes the PWM on PB0 (OC0A), and the ADC reads ADC2 (PB4) and ADC3
// (PB3) against VCC.
//
// Commands, each decoded as its byte arrives (a value byte is awaited as the next byte):
//   16 v   PORTB bits 0, 3, 4 := v          17 v   DDRB bits 0, 3, 4 := v
//   18     PWM on PB0 starts                 64 v   PWM value (OCR0A) := v
//   32     reply: PINB (pins PB0..PB4)
//   56     reply: ADC2, 10 bits, high byte then low byte;  57: the same for ADC3
//   100    reply: 61 samples of channel A
//   101    reply: 62 bytes, 31 samples each of channels A and B, A first
//   255    oscillator calibration on the next twenty bytes (sent as 0 bytes)
// Anything else is ignored.
//
// Scope channels, sampled as 8-bit ADC readings (ADCH, left adjusted) every kSamplePeriodMs:
// channel A is PB0 through the board's RC low-pass (the PWM smoothed to its mean), channel B
// a triangle the firmware synthesises, phase-locked to the chip's reset. Both are functions
// of time alone, so a capture's values follow from the times of its command.
//
// Times are the board's milliseconds. Setters (buttons, voltages, levels) act at the latest
// time the board has reported through Start, Stop, Receive or Advance.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "chip/attiny13.h"
#include "chip/board_firmware.h"
#include "chip/board_wiring.h"
#include "sim/board_program.h"

namespace quobin::sim {

class FirmwareModel final : public BoardProgram {
 public:
  // The command bytes, the pins they reach and the reply lengths: chip/board_firmware.h.
  static constexpr std::uint8_t kUartTxPin = 1 << 1;

  static constexpr double kCpuHz = kFactoryClockHz;  // the firmware runs at the factory's clock
  static constexpr double kSupplyVolts = kBoardSupplyVolts;  // VCC, the ADC's reference
  static constexpr int kAdcMax = 1023;
  // The main loop polls its UART and decodes a byte in about 240 cycles.
  static constexpr double kCommandLatencyMs = 0.2;
  // One conversion: 13 ADC clocks at 1.2 MHz / 8 (prescaler 8 keeps the clock at 150 kHz,
  // inside the 50 to 200 kHz the data sheet asks for full resolution).
  static constexpr double kAdcConversionMs = 13 * 8 / kCpuHz * 1000;
  // Scope sample rate 2 kHz: a two-channel capture (31 samples) is over in 15 ms, inside
  // the tool's 20 ms wait; a one-channel capture (61 samples) in 30 ms, inside its 200 ms.
  static constexpr double kSamplePeriodMs = 0.5;
  // The firmware's software UART runs at the board's fixed 9600 baud, 8N1: 10 bit times a byte.
  static constexpr double kUartByteMs = kBoardBitsPerByte * 1000.0 / kBoardBaud;
  // Board RC filter on PB0: 10 kOhm and 4.7 uF, tau 47 ms. The phase-correct PWM runs at
  // 1.2 MHz / 510 = 2353 Hz, so the ripple left on the filter stays below 12 mV, under half
  // a step of the 8-bit samples (19.5 mV); the model takes the filter output as the mean.
  static constexpr double kFilterTauMs = 10e3 * 4.7e-6 * 1000;
  static constexpr int kPwmPeriodCycles = 510;  // Timer0 phase correct: 0..255..0
  // Triangle on channel B: 0 V to VCC and back in 10 ms (12,000 cycles).
  static constexpr std::int64_t kTrianglePeriodCycles = 12000;
  // The board's chip: its RC oscillator runs 3 % fast at the factory OSCCAL value (the data
  // sheet allows +-10 % from the factory), and each OSCCAL step moves it by about 0.8 %,
  // roughly the slope of the data sheet's frequency-vs-OSCCAL curve near 9.6 MHz.
  static constexpr std::uint8_t kFactoryOsccal = 0x50;
  static constexpr double kFactoryClockError = 0.03;
  static constexpr double kOsccalStep = 0.008;
  // A calibration byte 0 holds the line low for its start bit and eight data bits.
  static constexpr int kCalibrationLowBits = 9;

  enum class Button { S1, S2 };  // S1 pulls PB0 to ground, S2 PB2

  struct Calibration {
    double startMs;       // the 255 was taken
    double endMs;         // the twentieth byte was measured
    std::uint8_t osccal;  // the value found and stored in EEPROM
    int lastCount;        // the last byte's low time in timer counts (1,125 is exact)
  };

  FirmwareModel();

  // Reset released: PORTB, DDRB, Timer0 and the UART state as after reset, OSCCAL from the
  // EEPROM (the factory value until a calibration stored one).
  void Start(double timeMs) override;
  // The chip holds: it answers nothing, forgets a half-received command, and its pins float.
  // Replies returned before with a time after this one are never sent; the board drops them.
  void Stop(double timeMs) override;
  // A byte from the tool. While the firmware is still busy with an earlier command (a capture
  // or a reply on its way), the byte is taken when it is done.
  void Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) override;
  void Advance(double timeMs) override;
  // Levels the chip drives on PB0..PB4 now (PB0 under PWM: the instantaneous OC0A level), and
  // which pins it drives; both 0 while stopped.
  std::uint8_t OutputLevels() const override;
  std::uint8_t OutputDirections() const override;

  // --- For the board window and tests -----------------------------------------------------
  bool Running() const { return running_; }
  std::uint8_t Portb() const { return portb_; }
  std::uint8_t Ddrb() const { return ddrb_; }
  bool PwmOn() const { return pwmOn_; }
  std::uint8_t PwmValue() const { return pwmValue_; }
  std::uint8_t Osccal() const { return osccal_; }
  // The levels of PB0..PB4 now, as PINB reads them (bit n is PBn).
  std::uint8_t PinLevels() const { return PinLevelsAt(nowMs_); }
  // LED1 (PB1) and LED2 (PB3) light while their pin drives high.
  bool Led1Lit() const { return (OutputDirections() & OutputLevels() & (1 << 1)) != 0; }
  bool Led2Lit() const { return (OutputDirections() & OutputLevels() & (1 << 3)) != 0; }
  // The last complete calibration, and how many have completed since construction.
  std::optional<Calibration> LastCalibration() const { return calibration_; }
  int CalibrationRuns() const { return calibrationRuns_; }
  // The chip's clock as OSCCAL sets it, relative to the nominal 9.6 MHz (1.0 is exact).
  double ClockRatio() const { return ClockRatioFor(osccal_); }

  void SetButton(Button button, bool pressed);
  // A voltage on ADC2 (channel 2, PB4) or ADC3 (channel 3, PB3), clamped to 0..VCC; the pin,
  // while an input, reads it (digitally high from VCC / 2 up).
  void SetAdcVoltage(int channel, double volts);
  // Drives pin PB0..PB4 from outside to a level, while the pin is an input.
  void SetInputLevel(int pin, bool high);
  // Takes away what SetAdcVoltage or SetInputLevel put on the pin: it reads its pull-up again.
  void ReleasePin(int pin);
  // The byte time of the line the bytes arrive on (the port's baud rate, 10 bits a byte);
  // the calibration measures bytes by it. 9600 baud until set.
  void SetLineByteMs(double byteMs) { lineByteMs_ = byteMs; }

  // The waveforms, as functions of time.
  double ChannelAVolts(double timeMs) const;
  std::uint8_t ChannelASample(double timeMs) const { return Sample8(ChannelAVolts(timeMs)); }
  std::uint8_t ChannelBSample(double timeMs) const;
  // The voltage on PB0..PB4 at a time, and the 10-bit reading of it against VCC.
  double PinVolts(int pin, double timeMs) const;
  static int Adc10(double volts);
  static std::uint8_t Sample8(double volts);

 private:
  enum class Await { Command, PortValue, DirectionValue, PwmValue, CalibrationByte };

  std::uint8_t PinLevelsAt(double timeMs) const;
  bool PwmLevelAt(double timeMs) const;
  // The mean voltage the pin puts on the RC filter at this moment's settings.
  double FilterInputVolts() const;
  // Carries the filter's state to timeMs, then heads it for the input as it now stands: called
  // after anything that changed the filter's input.
  void RetargetFilter(double timeMs);
  std::int64_t CyclesSinceStart(double timeMs) const;
  double ClockRatioFor(std::uint8_t osccal) const;
  void Measure(std::uint8_t byte, double timeMs);
  // A byte the firmware awaits after a command (a value, a calibration byte), taken at `act`
  // (the byte that arrived at `timeMs`); false when it awaits a command.
  bool TakeAwaitedByte(std::uint8_t byte, double timeMs, double act);
  // A command byte the firmware acts on at `act`.
  void RunCommand(std::uint8_t byte, double act, std::vector<TimedByte>& replies);
  void Reply(double startMs, const std::vector<std::uint8_t>& bytes,
             std::vector<TimedByte>& replies);
  void Reset(double timeMs);

  bool running_ = false;
  double nowMs_ = 0;
  double startMs_ = 0;
  double busyUntilMs_ = 0;
  Await await_ = Await::Command;

  std::uint8_t portb_ = 0;
  std::uint8_t ddrb_ = 0;
  bool pwmOn_ = false;
  std::uint8_t pwmValue_ = 0;
  double pwmStartMs_ = 0;
  std::uint8_t osccal_ = kFactoryOsccal;
  std::optional<std::uint8_t> eepromOsccal_;

  int calibrationCount_ = 0;
  double calibrationStartMs_ = 0;
  std::optional<Calibration> calibration_;
  int calibrationRuns_ = 0;
  double lineByteMs_ = kUartByteMs;

  bool pressed_[2] = {false, false};
  std::optional<double> applied_[5];  // volts put on PB0..PB4 from outside

  // RC filter: output filterVolts_ at filterMs_, heading for filterTarget_.
  double filterMs_ = 0;
  double filterVolts_ = kSupplyVolts;
  double filterTarget_ = kSupplyVolts;
};

}  // namespace quobin::sim
