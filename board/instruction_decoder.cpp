#include "board/instruction_decoder.h"

#include <cstdio>

namespace quobin::board {

bool InstructionDecoder::Bit(bool mosi, std::string& text) {
  frame_[bits_ / 8] = static_cast<std::uint8_t>((frame_[bits_ / 8] << 1) | (mosi ? 1 : 0));
  if (++bits_ < 32) return false;
  bits_ = 0;
  text = Describe();
  return true;
}

std::string InstructionDecoder::Describe() const {
  char hex[32];
  std::snprintf(hex, sizeof hex, "%02X %02X %02X %02X", frame_[0], frame_[1], frame_[2], frame_[3]);
  const int word = frame_[2] & 0x0F;
  char what[96];
  if (frame_[0] == 0xAC && frame_[1] == 0x53) {
    std::snprintf(what, sizeof what, "Programming Enable");
  } else if (frame_[0] == 0xAC && frame_[1] == 0x80) {
    std::snprintf(what, sizeof what, "Chip Erase");
  } else if (frame_[0] == 0x40 || frame_[0] == 0x48) {
    std::snprintf(what, sizeof what, "Load Program Memory Page, %s byte of word %d: 0x%02X",
                  frame_[0] == 0x40 ? "low" : "high", word, frame_[3]);
  } else if (frame_[0] == 0x4C) {
    std::snprintf(what, sizeof what, "Write Program Memory Page %d",
                  ((frame_[1] & 0x01) << 4) | (frame_[2] >> 4));
  } else {
    std::snprintf(what, sizeof what, "unknown instruction");
  }
  return std::string("instruction ") + hex + ": " + what;
}

}  // namespace quobin::board
