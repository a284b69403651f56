#include "board/instruction_decoder.h"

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

}  // namespace

bool InstructionDecoder::Bit(bool mosi, Instruction& instruction) {
  frame_[bits_ / 8] = static_cast<std::uint8_t>((frame_[bits_ / 8] << 1) | (mosi ? 1 : 0));
  if (++bits_ < kIspFrameBits) return false;
  bits_ = 0;
  instruction = Decode();
  return true;
}

Instruction InstructionDecoder::Decode() const {
  using Name = Instruction::Name;
  Instruction in;
  in.frame = frame_;
  const std::uint8_t op = frame_[0];
  auto named = [&in](Name name, int number = 0, int value = 0, bool high = false) {
    in.name = name;
    in.number = number;
    in.value = value;
    in.high = high;
    return in;
  };
  switch (op) {
    case kIspEnableOrErase:
      if (frame_[1] == kIspEnableSecond) return named(Name::ProgrammingEnable);
      if (frame_[1] == kIspEraseSecond) return named(Name::ChipErase);
      if (frame_[1] == kIspWriteLowFuseSecond) return named(Name::WriteLowFuse, 0, frame_[3]);
      if (frame_[1] == kIspWriteHighFuseSecond) return named(Name::WriteHighFuse, 0, frame_[3]);
      if (frame_[1] == kIspWriteLockSecond) return named(Name::WriteLockBits, 0, frame_[3]);
      break;
    case kIspLoadPageLow:
    case kIspLoadPageHigh:
      return named(Name::LoadPage, frame_[2] & kPageWordMask, frame_[3], op == kIspLoadPageHigh);
    case kIspWritePage:
      return named(Name::WritePage, ((frame_[1] & kAddressBit8) << 4) | (frame_[2] >> 4));
    case kIspReadProgramLow:
    case kIspReadProgramHigh:
      return named(Name::ReadProgram, ((frame_[1] & kAddressBit8) << 8) | frame_[2], 0,
                   op == kIspReadProgramHigh);
    case kIspReadSignature:
      return named(Name::ReadSignature, frame_[2] & kSignatureIndexMask);
    case kIspReadCalibration:
      return named(Name::ReadCalibration, frame_[2] & kCalibrationIndexMask);
    case kIspReadLowFuse:
      return named(Name::ReadLowFuse);
    case kIspReadLockOrFuseHigh:
      return named(frame_[1] == kIspFuseHighSecond ? Name::ReadHighFuse : Name::ReadLockBits);
    case kIspPollReady:
      return named(Name::PollReady);
    case kIspWriteEeprom:
      return named(Name::WriteEeprom, frame_[2] & kEepromAddressMask, frame_[3]);
    case kIspReadEeprom:
      return named(Name::ReadEeprom, frame_[2] & kEepromAddressMask);
    default:
      break;
  }
  return named(Name::Unknown);
}

}  // namespace quobin::board
