#include "board/instruction_decoder.h"

#include <cstdio>

#include "chip/instructions.h"

namespace quobin::board {

namespace {

// Where the instructions carry their operands, as the chip decodes them (bytes counted from 1):
// bit 0 of byte 2 is bit 8 of a flash word address (bit 4 of a page), byte 3 its low bits (a
// page in its high half); the word of the page buffer is the low half of byte 3 (16 words), an
// EEPROM address its low six bits (64 bytes), a signature byte's index its low two bits and a
// calibration byte's its bit 0.
constexpr int kAddressBit8 = 0x01;
constexpr int kPageWordMask = 0x0F;
constexpr int kEepromAddressMask = 0x3F;
constexpr int kSignatureIndexMask = 0x03;
constexpr int kCalibrationIndexMask = 0x01;

const char* Half(bool high) {
  return high ? "high" : "low";
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[96];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

}  // namespace

bool InstructionDecoder::Bit(bool mosi, std::string& text) {
  frame_[bits_ / 8] = static_cast<std::uint8_t>((frame_[bits_ / 8] << 1) | (mosi ? 1 : 0));
  if (++bits_ < kIspFrameBits) return false;
  bits_ = 0;
  text = "instruction " +
         Format("%02X %02X %02X %02X", frame_[0], frame_[1], frame_[2], frame_[3]) + ": " + Name();
  return true;
}

std::string InstructionDecoder::Name() const {
  const std::uint8_t op = frame_[0];
  const int flashWord = ((frame_[1] & kAddressBit8) << 8) | frame_[2];
  const int page = ((frame_[1] & kAddressBit8) << 4) | (frame_[2] >> 4);
  const int eepromAddress = frame_[2] & kEepromAddressMask;
  switch (op) {
    case kIspEnableOrErase:
      if (frame_[1] == kIspEnableSecond) return "Programming Enable";
      if (frame_[1] == kIspEraseSecond) return "Chip Erase";
      break;
    case kIspLoadPageLow:
    case kIspLoadPageHigh:
      return Format("Load Program Memory Page, %s byte of word %d: 0x%02X",
                    Half(op == kIspLoadPageHigh), frame_[2] & kPageWordMask, frame_[3]);
    case kIspWritePage:
      return Format("Write Program Memory Page %d", page);
    case kIspReadProgramLow:
    case kIspReadProgramHigh:
      return Format("Read Program Memory, %s byte of word %d", Half(op == kIspReadProgramHigh),
                    flashWord);
    case kIspReadSignature:
      return Format("Read Signature Byte %d", frame_[2] & kSignatureIndexMask);
    case kIspReadCalibration:
      return Format("Read Calibration Byte %d", frame_[2] & kCalibrationIndexMask);
    case kIspReadLowFuse:
      return "Read Fuse Bits";
    case kIspReadLockOrFuseHigh:
      return frame_[1] == kIspFuseHighSecond ? "Read Fuse High Bits" : "Read Lock Bits";
    case kIspPollReady:
      return "Poll RDY/BSY";
    case kIspWriteEeprom:
      return Format("Write EEPROM Memory, address %d: 0x%02X", eepromAddress, frame_[3]);
    case kIspReadEeprom:
      return Format("Read EEPROM Memory, address %d", eepromAddress);
    default:
      break;
  }
  return "unknown instruction";
}

}  // namespace quobin::board
