#pragma once

#include <array>
#include <cstdint>

#include "chip/instruction_words.h"

namespace quobin::board {

// One instruction read off the programming lines: its four bytes and what the data sheet calls
// it, with its operand.
struct Instruction {
  using Name = IspInstructionName;
  std::array<std::uint8_t, 4> frame{};
  Name name = Name::Unknown;
  bool high = false;
  int number = 0;
  int value = 0;
};

// The instructions on the programming lines, as a logic analyser on MOSI and SCK reads them:
// a bit on every rising SCK edge (break set) while the chip is in programming context, four
// bytes a frame, counted from the moment the context began.
class InstructionDecoder {
 public:
  void Restart() { bits_ = 0; }
  // Takes one bit; true with the frame decoded into `instruction` when it completes a frame.
  bool Bit(bool mosi, Instruction& instruction);

 private:
  Instruction Decode() const;

  int bits_ = 0;
  std::array<std::uint8_t, 4> frame_{};
};

}  // namespace quobin::board
