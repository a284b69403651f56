// The ATtiny13's facts as its data sheet gives them, for every layer that needs them: the tool
// that programs the chip (isp/), the simulated chip (sim/), the board program (board/) and
// the programs. Each fact stands here once; constants and one pure function, no code to link.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quobin {

// --- Memories ----------------------------------------------------------------------------

inline constexpr std::size_t kFlashBytes = 1024;  // 512 words
inline constexpr int kPageBytes = 32;             // a flash page: 16 words
inline constexpr int kPageWords = kPageBytes / 2;
inline constexpr int kFlashPages = static_cast<int>(kFlashBytes) / kPageBytes;
inline constexpr int kEepromBytes = 64;
inline constexpr std::uint8_t kErasedByte = 0xFF;  // flash and EEPROM after an erase

// The three signature bytes: the manufacturer (Atmel), the flash size (1 KB) and the part.
using ChipSignature = std::array<std::uint8_t, 3>;
inline constexpr ChipSignature kAttiny13Signature = {0x1E, 0x90, 0x07};

// The oscillator calibration bytes the factory writes: for 9.6 MHz (Read Calibration Byte 0)
// and for 4.8 MHz (byte 1). Each part has its own values; these are one part's.
inline constexpr int kOscillatorCalibrationBytes = 2;
inline constexpr std::array<std::uint8_t, kOscillatorCalibrationBytes> kFactoryCalibration = {0x5C,
                                                                                              0x57};

// --- Serial programming timing ------------------------------------------------------------

// Wait at least 20 ms after RES went low before Programming Enable.
inline constexpr double kEnableDelayMs = 20.0;
// How long the chip is busy after an instruction, the wait when RDY/BSY is not polled:
// tWD_ERASE, tWD_FLASH and tWD_EEPROM (a byte at a time, erased and written in one go).
inline constexpr double kChipEraseMs = 9.0;
inline constexpr double kPageWriteMs = 4.5;
inline constexpr double kEepromWriteMs = 4.0;
// tWD_FUSE: a write of the low fuse, the high fuse or the lock bits.
inline constexpr double kFuseWriteMs = 4.5;
// SCK low and high each longer than two CPU clock cycles (for fck < 12 MHz, which every
// internal oscillator of the part is).
inline constexpr double kSckCyclesPerPhase = 2.0;

// --- Fuses and lock bits (a programmed bit reads 0) -----------------------------------------

// As the factory ships the part: low fuse 0x6A = SPIEN programmed, CKDIV8 programmed, SUT 10,
// CKSEL 10 (9.6 MHz internal RC, so 1.2 MHz); high fuse 0xFF (no brown-out detection, RESET pin
// enabled, no debugWIRE, no self-programming); lock bits unprogrammed (no lock).
inline constexpr std::uint8_t kFactoryLowFuse = 0x6A;
inline constexpr std::uint8_t kFactoryHighFuse = 0xFF;
inline constexpr std::uint8_t kFactoryLockBits = 0xFF;

// Low fuse bits: SPIEN (bit 7) programmed allows serial programming (not accessible from it);
// EESAVE (bit 6) programmed keeps the EEPROM through Chip Erase; WDTON (bit 5) keeps the
// watchdog always on; CKDIV8 (bit 4) programmed divides the clock by 8; SUT1..0 (bits 3, 2) set
// the start-up delay; CKSEL1..0 (bits 1, 0) pick the oscillator.
inline constexpr std::uint8_t kSpienBit = 1 << 7;
inline constexpr std::uint8_t kEesaveBit = 1 << 6;
inline constexpr std::uint8_t kWdtonBit = 1 << 5;
inline constexpr std::uint8_t kCkdiv8Bit = 1 << 4;
inline constexpr int kSutShift = 2;
inline constexpr std::uint8_t kSutMask = 0x03;  // after the shift
inline constexpr std::uint8_t kCkselMask = 0x03;
inline constexpr std::uint8_t kCkselExternal = 0x00;
inline constexpr std::uint8_t kCkselRc4800k = 0x01;
inline constexpr std::uint8_t kCkselRc9600k = 0x02;
inline constexpr std::uint8_t kCkselWatchdog128k = 0x03;
inline constexpr double kRc9600kHz = 9.6e6;
inline constexpr double kRc4800kHz = 4.8e6;
inline constexpr double kWatchdog128kHz = 128e3;
inline constexpr double kCkdiv8Divider = 8;

// High fuse bits: SELFPRGEN (bit 4), DWEN (bit 3, debugWIRE takes the RESET pin), BODLEVEL1..0
// (bits 2, 1, the brown-out level), RSTDISBL (bit 0, the RESET pin becomes an I/O pin). The
// lock byte's LB2..1 are bits 1 and 0.
inline constexpr std::uint8_t kSelfprgenBit = 1 << 4;
inline constexpr std::uint8_t kDwenBit = 1 << 3;
inline constexpr int kBodlevelShift = 1;
inline constexpr std::uint8_t kBodlevelMask = 0x03;  // after the shift
inline constexpr std::uint8_t kRstdisblBit = 1 << 0;
inline constexpr std::uint8_t kLockBitsMask = 0x03;
// The bits each byte has: every bit of the low fuse, bits 4..0 of the high fuse and bits 1..0 of
// the lock byte. The others read 1 and take no write, so a read-back is compared under these.
inline constexpr std::uint8_t kLowFuseMask = 0xFF;
inline constexpr std::uint8_t kHighFuseMask = 0x1F;
// The lock modes by LB2..1: mode 1 no lock (11), mode 2 (LB1 programmed, 10) no further
// programming of flash, EEPROM and fuses, mode 3 (both programmed, 00) no verification either.
// Only Chip Erase brings them back to 11.
inline constexpr std::uint8_t kLb1Bit = 1 << 0;
inline constexpr std::uint8_t kLb2Bit = 1 << 1;
// The bits of the low fuse whose change moves the clock: CKDIV8 and CKSEL1..0.
inline constexpr std::uint8_t kClockBits = kCkdiv8Bit | kCkselMask;

// The CPU clock a low fuse selects, in Hz: the 9.6 MHz or 4.8 MHz RC oscillator or the 128 kHz
// watchdog oscillator, divided by 8 while CKDIV8 is programmed. 0 for CKSEL 00, an external
// clock, whose rate the fuse does not tell. In reset (serial programming) the clock prescaler
// stands at what CKDIV8 says, whatever the program set.
constexpr double ClockHzOfLowFuse(std::uint8_t lowFuse) {
  double hz = 0;
  switch (lowFuse & kCkselMask) {
    case kCkselRc9600k:
      hz = kRc9600kHz;
      break;
    case kCkselRc4800k:
      hz = kRc4800kHz;
      break;
    case kCkselWatchdog128k:
      hz = kWatchdog128kHz;
      break;
    default:
      return 0;
  }
  return (lowFuse & kCkdiv8Bit) == 0 ? hz / kCkdiv8Divider : hz;
}

// The factory's clock: 1.2 MHz.
inline constexpr double kFactoryClockHz = ClockHzOfLowFuse(kFactoryLowFuse);

}  // namespace quobin
