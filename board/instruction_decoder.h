#pragma once

#include <cstdint>
#include <string>

namespace quobin::board {

// The instructions on the programming lines, as a logic analyser on MOSI and SCK reads them:
// a bit on every rising SCK edge (break set) while the chip is in programming context, four
// bytes a frame, counted from the moment the context began.
class InstructionDecoder {
 public:
  void Restart() { bits_ = 0; }
  // Takes one bit; true with the frame's description when it completes a frame: its bytes and
  // the data sheet's name of the instruction with its operands ("instruction 4C 00 10 00: Write
  // Program Memory Page 1"), or "unknown instruction".
  bool Bit(bool mosi, std::string& text);

 private:
  std::string Name() const;

  int bits_ = 0;
  std::uint8_t frame_[4] = {};
};

}  // namespace quobin::board
