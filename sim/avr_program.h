// A program uploaded into the board's chip, run instruction by instruction on simavr's
// ATtiny13 core, at the clock the chip's low fuse selects: as shipped the 9.6 MHz RC
// oscillator divided by 8 (CKDIV8), 1.2 MHz; 9.6 MHz with CKDIV8 unprogrammed (low fuse 0x7A),
// so that the same program then runs 8 times faster. Paced against the board's clock through
// Advance. Its port B drives the
// board's LEDs (LED1 on PB1, LED2 on PB3) and reads the push-buttons S1 (PB0) and S2 (PB2),
// which pull their pin to ground against the board's 10k pull-ups; ADC2 (PB4) and ADC3
// (PB3) read the voltages the board puts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/attiny13.h"
#include "chip/board_wiring.h"
#include "sim/board_program.h"

struct avr_t;

namespace quobin::sim {

class AvrProgram final : public BoardProgram {
 public:
  static constexpr std::size_t kFlashBytes = quobin::kFlashBytes;
  static constexpr double kClockHz = kFactoryClockHz;  // the factory's clock, the default
  static constexpr double kSupplyVolts = kBoardSupplyVolts;

  enum class Button { S1, S2 };

  // The chip with this flash; bytes past 1 KB are not taken, missing ones are erased (0xFF).
  // `clockHz`: the CPU clock (Attiny13Chip::ProgramClockHz; an external clock, 0, is taken as
  // the factory's).
  explicit AvrProgram(std::span<const std::uint8_t> flash, double clockHz = kClockHz);
  ~AvrProgram() override;
  AvrProgram(const AvrProgram&) = delete;
  AvrProgram& operator=(const AvrProgram&) = delete;

  // Reset released at timeMs: the core restarts at address 0, its pins all inputs.
  void Start(double timeMs) override;
  // Runs on to timeMs, then holds the core: its pins float until the next Start.
  void Stop(double timeMs) override;
  // The ATtiny13 has no UART: bytes from the tool reach no pin of a running program.
  void Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) override;
  // Executes the instructions that fall due up to timeMs at ClockHz().
  void Advance(double timeMs) override;
  std::uint8_t OutputLevels() const override;
  std::uint8_t OutputDirections() const override;

  void SetButton(Button button, bool pressed);
  // channel 2 or 3; volts 0 to the supply.
  void SetAnalogInput(int channel, double volts);

  bool Running() const { return running_; }
  // The program stopped for good (slept with interrupts off, or the core crashed); it stays
  // so until the next Start.
  bool Halted() const { return halted_; }
  // Cycles executed since the last Start.
  std::uint64_t Cycles() const;
  double ClockHz() const { return clockHz_; }

 private:
  void ApplyInputs();

  double clockHz_;
  double cyclesPerMs_;
  avr_t* avr_ = nullptr;
  bool running_ = false;
  bool halted_ = false;
  double startMs_ = 0;
  std::uint64_t startCycle_ = 0;
  bool pressed_[2] = {false, false};
};

}  // namespace quobin::sim
