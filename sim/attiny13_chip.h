// The ATtiny13's serial programming interface, its 1 KB flash and 64-byte EEPROM, as the data
// sheet describes them, driven by pin edges and their times. SPI mode 0: the chip samples MOSI
// (PB0) on the rising edge of SCK (PB2) and puts its next bit on MISO (PB1) at the falling
// edge, most significant bit first. Frames are four bytes. The chip listens only while its
// supply is on and RES is low ("programming context"); leaving it drops the programming
// mode, the page buffer and any half-shifted frame, while flash and EEPROM keep their content.
// SCK must stay low and high longer than two cycles of the chip's clock, which its low fuse
// selects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "chip/attiny13.h"
#include "sim/board_event.h"

namespace quobin::sim {

class Attiny13Chip {
 public:
  // The part's facts (chip/attiny13.h) under the names the board's code and tests use.
  static constexpr std::size_t kFlashBytes = quobin::kFlashBytes;
  static constexpr int kPageBytes = quobin::kPageBytes;
  static constexpr int kPages = kFlashPages;
  static constexpr std::uint8_t kErased = kErasedByte;
  static constexpr std::size_t kEepromBytes = quobin::kEepromBytes;
  static constexpr ChipSignature kSignature = kAttiny13Signature;

  // `report` receives the chip's events (programming mode, erase, page written, violations).
  explicit Attiny13Chip(BoardEventSink report);

  // Supply on and RES low from timeMs.
  void EnterProgramming(double timeMs);
  // Supply off or RES released at timeMs (`why` says which, for the violations).
  void LeaveProgramming(double timeMs, LeaveCause why);

  void SckRising(double timeMs, bool mosi);
  void SckFalling(double timeMs);
  // The level on MISO (meaningful in programming context only).
  bool Miso() const { return miso_; }

  bool InProgrammingContext() const { return inContext_; }
  bool ProgrammingEnabled() const { return enabled_; }
  // True while a chip erase or page write started before timeMs is still running.
  bool Busy(double timeMs) const { return timeMs < busyUntilMs_; }

  const std::array<std::uint8_t, kFlashBytes>& Flash() const { return flash_; }
  // Fills the flash (for tests and for a board that starts with a program in it); bytes past
  // 1 KB are ignored, missing ones are erased.
  void SetFlash(const std::uint8_t* data, std::size_t size);
  // A flash cell that no longer follows erase and programming: bit `bit` (0 to 7) of the byte
  // at `address` (below 1 KB) reads `level` whatever is written, as a worn cell does.
  void SetStuckBit(std::size_t address, int bit, bool level);
  // Another part in the socket answers with its own signature.
  void SetSignature(const std::array<std::uint8_t, 3>& signature) { signature_ = signature; }
  const std::array<std::uint8_t, 3>& Signature() const { return signature_; }

  // The EEPROM: erased (0xFF) in a new part, kept through resets and supply cuts, erased by
  // Chip Erase unless EESAVE is programmed.
  const std::array<std::uint8_t, kEepromBytes>& Eeprom() const { return eeprom_; }
  // Fills the EEPROM; bytes past 64 are ignored, missing ones are erased.
  void SetEeprom(const std::uint8_t* data, std::size_t size);

  // The fuses and lock bits. Write Fuse bits, Write Fuse High bits and Write Lock bits change
  // them (each busy for tWD_FUSE); the setters stand for a part whose bytes were set elsewhere
  // (a test that goes around the tool's guard) and are in force at once. The chip latches its
  // fuses when it enters programming context: a written CKSEL or CKDIV8 sets the clock of the
  // SCK checks from the next entry, RSTDISBL or DWEN programmed keep it from entering at all
  // from then on (this board cannot reset it any more), while EESAVE counts at once (Chip
  // Erase reads it as it stands). Lock mode 2 (LB1) ignores writes of flash, EEPROM and
  // fuses, mode 3 (LB1 and LB2) answers no reads of flash and EEPROM either; only Chip Erase
  // clears them. Bits a byte does not have read 1.
  void SetLowFuse(std::uint8_t lowFuse);
  void SetHighFuse(std::uint8_t highFuse);
  void SetLockBits(std::uint8_t lockBits) { lockBits_ = lockBits | ~kLockBitsMask; }
  std::uint8_t LowFuse() const { return lowFuse_; }
  std::uint8_t HighFuse() const { return highFuse_; }
  std::uint8_t LockBits() const { return lockBits_; }
  // The CPU clock the latched low fuse selects: 9.6 MHz, 4.8 MHz or 128 kHz, divided by 8
  // under CKDIV8; 0 for an external clock (CKSEL 00), whose rate this model does not know and
  // whose SCK phases it does not check.
  double ClockHz() const;
  // The clock a program runs at after the next reset: the one the stored low fuse selects.
  double ProgramClockHz() const { return ClockHzOfLowFuse(lowFuse_); }
  // Whether the chip can still be taken into programming mode by RES (the latched high fuse
  // leaves the RESET pin a reset and debugWIRE off).
  bool ResetReachesIt() const;

  // A worn part whose page writes take longer than the data sheet's tWD_FLASH.
  void SetPageWriteMs(double ms) { pageWriteMs_ = ms; }

 private:
  void ByteShifted(int index, double timeMs);  // index 1..4 of the frame
  void Execute(double timeMs);
  // What Execute does with a frame of each of these instructions, once it is known to be in step.
  void EnableProgramming(double timeMs);
  void EraseChip(double timeMs);
  void LoadPage(double timeMs);  // Load Program Memory Page, low or high byte
  void WritePage(double timeMs);
  void Violation(double timeMs, ViolationDetail violation);
  // A violation that names the current frame.
  ViolationDetail FrameViolation(ViolationKind kind) const;
  void ApplyStuckBits();
  bool ReadByteFour(std::uint8_t& value, double timeMs) const;

  void CheckSckPhase(double timeMs, bool sckHigh);
  // Write Fuse bits, Write Fuse High bits, Write Lock bits (the frame's second byte).
  void WriteFuseOrLock(double timeMs);
  bool LockMode2() const { return (lockBits_ & kLb1Bit) == 0; }
  bool LockMode3() const { return (lockBits_ & kLockBitsMask) == 0; }

  BoardEventSink report_;
  std::array<std::uint8_t, kFlashBytes> flash_;
  std::array<std::uint8_t, kEepromBytes> eeprom_;
  std::uint8_t lowFuse_ = kFactoryLowFuse;
  std::uint8_t highFuse_ = kFactoryHighFuse;
  std::uint8_t lockBits_ = kFactoryLockBits;
  // The fuses as latched at the last entry into programming context.
  std::uint8_t latchedLowFuse_ = kFactoryLowFuse;
  std::uint8_t latchedHighFuse_ = kFactoryHighFuse;
  double pageWriteMs_ = kPageWriteMs;
  std::array<std::uint8_t, kPageBytes> pageBuffer_;
  std::array<std::uint8_t, 3> signature_ = kSignature;
  // Per byte: the bits that are stuck, and the levels they are stuck at.
  std::array<std::uint8_t, kFlashBytes> stuckMask_{};
  std::array<std::uint8_t, kFlashBytes> stuckLevel_{};
  // Bit w: the low byte of word w is in the page buffer, so its high byte may follow.
  std::uint16_t lowLoaded_ = 0;

  bool inContext_ = false;
  double contextSinceMs_ = 0;
  bool enabled_ = false;
  double busyUntilMs_ = 0;
  ChipTask busyTask_ = ChipTask::None;

  int bits_ = 0;  // bits of the current frame shifted in
  std::array<std::uint8_t, 4> frame_{};
  double frameStartMs_ = 0;
  std::uint8_t out_ = 0;  // the byte going out on MISO in the current byte slot
  bool miso_ = false;
  double lastSckEdgeMs_ = 0;       // the last SCK edge, or the start of the context
  bool sckPhaseReported_ = false;  // one short phase reported per frame
};

}  // namespace quobin::sim
