// The ATtiny13's serial programming instructions, as its data sheet lists them: the first byte
// of each four-byte frame, and the second where it tells two instructions apart. The tool sends
// them (isp/), the simulated chip answers them (sim/) and the board program's log names them
// (board/). Constants only: every layer that speaks the instruction set includes this alone.
#pragma once

#include <cstdint>

namespace quobin {

// Every instruction is a frame of four bytes, shifted most significant bit first.
inline constexpr int kIspFrameBytes = 4;
inline constexpr int kIspFrameBits = 8 * kIspFrameBytes;

inline constexpr std::uint8_t kIspEnableOrErase = 0xAC;    // first byte of both
inline constexpr std::uint8_t kIspEnableSecond = 0x53;     // Programming Enable
inline constexpr std::uint8_t kIspEraseSecond = 0x80;      // Chip Erase
inline constexpr std::uint8_t kIspLoadPageLow = 0x40;      // Load Program Memory Page, low byte
inline constexpr std::uint8_t kIspLoadPageHigh = 0x48;     // Load Program Memory Page, high byte
inline constexpr std::uint8_t kIspWritePage = 0x4C;        // Write Program Memory Page
inline constexpr std::uint8_t kIspReadProgramLow = 0x20;   // Read Program Memory, low byte
inline constexpr std::uint8_t kIspReadProgramHigh = 0x28;  // Read Program Memory, high byte
inline constexpr std::uint8_t kIspReadSignature = 0x30;    // Read Signature Byte
inline constexpr std::uint8_t kIspReadCalibration = 0x38;  // Read Calibration Byte
inline constexpr std::uint8_t kIspReadLowFuse = 0x50;      // Read Fuse Bits (second byte 0x00)
// Read Lock Bits (second byte 0x00) and Read Fuse High Bits (second byte 0x08).
inline constexpr std::uint8_t kIspReadLockOrFuseHigh = 0x58;
inline constexpr std::uint8_t kIspFuseHighSecond = 0x08;
// Write Fuse bits, Write Fuse High bits and Write Lock bits: the first byte is Programming
// Enable's and Chip Erase's (0xAC), the second tells them apart, the fourth is the byte.
inline constexpr std::uint8_t kIspWriteLowFuseSecond = 0xA0;
inline constexpr std::uint8_t kIspWriteHighFuseSecond = 0xA8;
inline constexpr std::uint8_t kIspWriteLockSecond = 0xE0;
inline constexpr std::uint8_t kIspPollReady = 0xF0;    // Poll RDY/BSY
inline constexpr std::uint8_t kIspWriteEeprom = 0xC0;  // Write EEPROM Memory
inline constexpr std::uint8_t kIspReadEeprom = 0xA0;   // Read EEPROM Memory
// Bit 0 of Poll RDY/BSY's answer: 1 while a write or the erase is still running.
inline constexpr std::uint8_t kIspBusyBit = 0x01;

}  // namespace quobin
