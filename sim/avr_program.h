// A program uploaded into the board's chip, run instruction by instruction on simavr's
// ATtiny13 core. The chip runs on its 9.6 MHz RC oscillator divided by 8 (the CKDIV8 fuse as
// shipped): 1.2 MHz, paced against the board's clock through Advance. Its port B drives the
// board's LEDs (LED1 on PB1, LED2 on PB3) and reads the push-buttons S1 (PB0) and S2 (PB2),
// which pull their pin to ground against the board's 10k pull-ups; ADC2 (PB4) and ADC3
// (PB3) read the voltages the board puts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "chip/attiny13.h"
#include "sim/board_program.h"

struct avr_t;

namespace quobin::sim {

class AvrProgram final : public BoardProgram {
 public:
  static constexpr std::size_t kFlashBytes = quobin::kFlashBytes;
  static constexpr double kClockHz = kFactoryClockHz;  // the program runs at the factory's clock
  static constexpr double kSupplyVolts = 5.0;

  enum class Button { S1, S2 };

  // The chip with this flash; bytes past 1 KB are not taken, missing ones are erased (0xFF).
  explicit AvrProgram(std::span<const std::uint8_t> flash);
  ~AvrProgram() override;
  AvrProgram(const AvrProgram&) = delete;
  AvrProgram& operator=(const AvrProgram&) = delete;

  // Reset released at timeMs: the core restarts at address 0, its pins all inputs.
  void Start(double timeMs) override;
  // Runs on to timeMs, then holds the core: its pins float until the next Start.
  void Stop(double timeMs) override;
  // The ATtiny13 has no UART: bytes from the tool reach no pin of a running program.
  void Receive(std::uint8_t byte, double timeMs, std::vector<TimedByte>& replies) override;
  // Executes the instructions that fall due up to timeMs at 1.2 MHz.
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

 private:
  void ApplyInputs();

  avr_t* avr_ = nullptr;
  bool running_ = false;
  bool halted_ = false;
  double startMs_ = 0;
  std::uint64_t startCycle_ = 0;
  bool pressed_[2] = {false, false};
};

}  // namespace quobin::sim
