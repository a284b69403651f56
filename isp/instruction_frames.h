// The four-byte frames of the ATtiny13's serial programming instructions, built from the
// first bytes and operand places of chip/instructions.h: what the tool sends, whatever sends
// it (the exchange, a queued sequence, the slow-port exchange).
#pragma once

#include <array>
#include <cstdint>

#include "chip/instructions.h"

namespace quobin {

// Four bytes each, the first shifted first.
using IspInstruction = std::array<std::uint8_t, kIspFrameBytes>;

inline IspInstruction ProgrammingEnableInstruction() {
  return {kIspEnableOrErase, kIspEnableSecond, 0, 0};
}

inline IspInstruction ChipEraseInstruction() {
  return {kIspEnableOrErase, kIspEraseSecond, 0, 0};
}

// Word w (0 to 15) of the page buffer, low and high byte.
inline IspInstruction LoadPageLowInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageLow, 0, static_cast<std::uint8_t>(word), value};
}

inline IspInstruction LoadPageHighInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageHigh, 0, static_cast<std::uint8_t>(word), value};
}

// Writes the page buffer to page p: word address 16p, bit 8 in byte 2, bits 7 to 4 in the
// high half of byte 3.
inline IspInstruction WritePageInstruction(int page) {
  return {kIspWritePage, static_cast<std::uint8_t>(page / 16),
          static_cast<std::uint8_t>((page % 16) * 16), 0};
}

// Signature byte `index` (0 to 2); the chip answers while the fourth byte shifts.
inline IspInstruction ReadSignatureInstruction(int index) {
  return {kIspReadSignature, 0, static_cast<std::uint8_t>(index), 0};
}

// Read Program Memory: the low (0x20) or high (0x28) byte of the word holding `byteAddress`;
// word address bit 8 in byte 2, bits 7 to 0 in byte 3, the byte comes back in the fourth.
inline IspInstruction ReadProgramInstruction(int byteAddress) {
  const int word = byteAddress / 2;
  return {(byteAddress & 1) != 0 ? kIspReadProgramHigh : kIspReadProgramLow,
          static_cast<std::uint8_t>((word >> 8) & kIspAddressBit8Mask),
          static_cast<std::uint8_t>(word & 0xFF), 0};
}

// Poll RDY/BSY: the fourth byte's answer has kIspBusyBit set while the chip is busy.
inline IspInstruction PollReadyInstruction() {
  return {kIspPollReady, 0, 0, 0};
}

// Read Fuse Bits: the low fuse comes back in the fourth byte.
inline IspInstruction ReadLowFuseInstruction() {
  return {kIspReadLowFuse, 0, 0, 0};
}

// Write and Read EEPROM Memory at `address` (0 to 63, bits 5 to 0 of byte 3).
inline IspInstruction WriteEepromInstruction(int address, std::uint8_t value) {
  return {kIspWriteEeprom, 0, static_cast<std::uint8_t>(address & kIspEepromAddressMask), value};
}

inline IspInstruction ReadEepromInstruction(int address) {
  return {kIspReadEeprom, 0, static_cast<std::uint8_t>(address & kIspEepromAddressMask), 0};
}

// Read Fuse High Bits and Read Lock Bits: the byte comes back in the fourth.
inline IspInstruction ReadFuseHighInstruction() {
  return {kIspReadLockOrFuseHigh, kIspFuseHighSecond, 0, 0};
}

inline IspInstruction ReadLockBitsInstruction() {
  return {kIspReadLockOrFuseHigh, 0, 0, 0};
}

// Read Calibration Byte `index` (0 or 1: the 9.6 and the 4.8 MHz oscillator's OSCCAL).
inline IspInstruction ReadCalibrationInstruction(int index) {
  return {kIspReadCalibration, 0, static_cast<std::uint8_t>(index), 0};
}

// Write Fuse Bits, Write Fuse High Bits and Write Lock Bits: the new byte is the fourth.
inline IspInstruction WriteLowFuseInstruction(std::uint8_t value) {
  return {kIspEnableOrErase, kIspWriteLowFuseSecond, 0, value};
}

inline IspInstruction WriteHighFuseInstruction(std::uint8_t value) {
  return {kIspEnableOrErase, kIspWriteHighFuseSecond, 0, value};
}

inline IspInstruction WriteLockBitsInstruction(std::uint8_t value) {
  return {kIspEnableOrErase, kIspWriteLockSecond, 0, value};
}

}  // namespace quobin
