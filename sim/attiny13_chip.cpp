/*
 * Models the chip's end of the serial programming link, driven purely by timed pin edges. Rising
 * edges shift bits into a four-byte frame; each finished byte selects what goes out in the next
 * slot, and the 32nd bit executes the frame. Falling edges put the selected bits on MISO. Nothing
 * runs in the background: a write changes memory at once and sets a deadline that later frames are
 * compared with. Times passed in must therefore not run backwards. Protocol errors go to the event
 * sink, not back to the caller.
 */
#include "sim/attiny13_chip.h"

#include <algorithm>
#include <cstdio>

#include "chip/instructions.h"

namespace quobin::sim {

namespace {

constexpr double kMsPerSecond = 1000.0;

}  // namespace

Attiny13Chip::Attiny13Chip(BoardEventSink report) : report_(std::move(report)) {
  flash_.fill(kErased);
  eeprom_.fill(kErased);
  pageBuffer_.fill(kErased);
}

// The data must hold at least the smaller of size and kFlashBytes bytes. Stuck bits are put back
// last, because the fill and the copy overwrite them.
void Attiny13Chip::SetFlash(const std::uint8_t* data, std::size_t size) {
  flash_.fill(kErased);
  std::copy_n(data, std::min(size, kFlashBytes), flash_.begin());
  ApplyStuckBits();
}

void Attiny13Chip::SetStuckBit(std::size_t address, int bit, bool level) {
  if (address >= kFlashBytes || bit < 0 || bit > 7) return;
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  stuckMask_[address] |= mask;
  // Clearing the bit before setting it lets a second call reverse the level. It also keeps
  // stuckLevel_ zero outside stuckMask_, which ApplyStuckBits relies on when it ORs the levels in.
  stuckLevel_[address] =
      static_cast<std::uint8_t>((stuckLevel_[address] & ~mask) | (level ? mask : 0));
  ApplyStuckBits();
}

// Has to follow each change to flash_, or a worn cell would appear to heal. With flash 0xF0, mask
// 0x11 and level 0x01, the masked byte is 0xE0 and the result 0xE1.
void Attiny13Chip::ApplyStuckBits() {
  for (std::size_t i = 0; i < kFlashBytes; ++i)
    flash_[i] = static_cast<std::uint8_t>((flash_[i] & ~stuckMask_[i]) | stuckLevel_[i]);
}

void Attiny13Chip::SetEeprom(const std::uint8_t* data, std::size_t size) {
  eeprom_.fill(kErased);
  std::copy_n(data, std::min(size, kEepromBytes), eeprom_.begin());
}

double Attiny13Chip::ClockHz() const {
  return ClockHzOfLowFuse(latchedLowFuse_);
}

void Attiny13Chip::SetLowFuse(std::uint8_t lowFuse) {
  lowFuse_ = latchedLowFuse_ = lowFuse;
}

void Attiny13Chip::SetHighFuse(std::uint8_t highFuse) {
  highFuse_ = latchedHighFuse_ = highFuse | ~kHighFuseMask;
}

bool Attiny13Chip::ResetReachesIt() const {
  // A fuse bit counts as programmed when it is 0, so both bits must read 1 for RES to work.
  return (latchedHighFuse_ & kRstdisblBit) != 0 && (latchedHighFuse_ & kDwenBit) != 0;
}

// Changes the stored bytes and leaves the latched copies alone, so reads show a new fuse before
// the clock or RESET pin follows it.
void Attiny13Chip::WriteFuseOrLock(double timeMs) {
  const std::uint8_t value = frame_[3];
  switch (frame_[1]) {
    case kIspWriteLowFuseSecond:
      if (!LockMode2()) lowFuse_ = value;
      break;
    case kIspWriteHighFuseSecond:
      if (!LockMode2()) highFuse_ = value | ~kHighFuseMask;
      break;
    default:  // Write Lock bits: a lock bit is only ever programmed further (1 to 0)
      lockBits_ &= value | ~kLockBitsMask;
      break;
  }
  // The wait also runs when a lock mode has discarded the value, so the host sees the same timing
  // either way.
  busyUntilMs_ = timeMs + kFuseWriteMs;
  busyTask_ = ChipTask::FuseWrite;
}

void Attiny13Chip::CheckSckPhase(double timeMs, bool sckHigh) {
  const double hz = ClockHz();
  // An external clock gives 0 Hz, which would otherwise be a divisor below.
  if (hz <= 0 || sckPhaseReported_) return;
  // At 9.6 MHz divided by 8, two cycles last 2 * 1000 / 1200000, about 0.0017 ms. A phase of
  // exactly the limit still counts as short.
  const double shortestMs = kSckCyclesPerPhase * kMsPerSecond / hz;
  const double phaseMs = timeMs - lastSckEdgeMs_;
  if (phaseMs > shortestMs) return;
  sckPhaseReported_ = true;
  ViolationDetail v;
  v.kind = ViolationKind::SckPhaseShort;
  v.sckHigh = sckHigh;
  v.phaseMs = phaseMs;
  v.bits = bits_;
  v.clockHz = hz;
  v.shortestMs = shortestMs;
  Violation(timeMs, v);
}

void Attiny13Chip::EnterProgramming(double timeMs) {
  // Latching comes before the reset check, so a newly written RSTDISBL or DWEN already blocks this
  // entry.
  latchedLowFuse_ = lowFuse_;
  latchedHighFuse_ = highFuse_;
  // The RESET pin is an I/O pin, or debugWIRE holds it: RES low no longer resets the chip.
  if (!ResetReachesIt()) return;
  inContext_ = true;
  contextSinceMs_ = timeMs;
  // The first low phase is measured from here, as no edge has come before it.
  lastSckEdgeMs_ = timeMs;
  sckPhaseReported_ = false;
  enabled_ = false;
  bits_ = 0;
  out_ = 0;
  miso_ = false;
  pageBuffer_.fill(kErased);
  lowLoaded_ = 0;
}

void Attiny13Chip::LeaveProgramming(double timeMs, LeaveCause why) {
  if (!inContext_) return;
  if (bits_ != 0) {
    ViolationDetail v;
    v.kind = ViolationKind::LeftMidFrame;
    v.why = why;
    v.bits = bits_;
    Violation(timeMs, v);
  }
  if (Busy(timeMs)) {
    ViolationDetail v;
    v.kind = ViolationKind::LeftWhileBusy;
    v.why = why;
    v.task = busyTask_;
    v.untilMs = busyUntilMs_;
    Violation(timeMs, v);
    // Ends the wait so the next entry does not find the chip busy. The violation has to be built
    // first because it carries the old deadline.
    busyUntilMs_ = timeMs;
  }
  inContext_ = false;
  enabled_ = false;
  bits_ = 0;
  miso_ = false;
  pageBuffer_.fill(kErased);
  lowLoaded_ = 0;
}

void Attiny13Chip::SckRising(double timeMs, bool mosi) {
  if (!inContext_) return;
  // Measures the low phase that this edge ends, so it must run before lastSckEdgeMs_ moves on.
  CheckSckPhase(timeMs, false);
  lastSckEdgeMs_ = timeMs;
  if (bits_ == 0) frameStartMs_ = timeMs;
  const int byte = bits_ / 8;
  // Eight shifts push out the byte's earlier content, so bits left by an abandoned frame cannot
  // leak into a new one.
  frame_[byte] = static_cast<std::uint8_t>((frame_[byte] << 1) | (mosi ? 1 : 0));
  ++bits_;
  if (bits_ % 8 == 0) ByteShifted(bits_ / 8, timeMs);
  if (bits_ == kIspFrameBits) {
    Execute(timeMs);
    bits_ = 0;
    frame_ = {};
    sckPhaseReported_ = false;
  }
}

void Attiny13Chip::SckFalling(double timeMs) {
  if (!inContext_) return;
  CheckSckPhase(timeMs, true);
  lastSckEdgeMs_ = timeMs;
  // After the 8th rising edge bits_ % 8 is 0 and bit 7 of the newly chosen byte goes out; after
  // the 9th, bit 6 follows.
  miso_ = ((out_ >> (7 - bits_ % 8)) & 1) != 0;
}

// Runs once three bytes are in, so the answer can depend on the opcode and address but not on the
// fourth byte. False leaves value untouched, and the caller keeps its echo.
bool Attiny13Chip::ReadByteFour(std::uint8_t& value, double timeMs) const {
  switch (frame_[0]) {
    case kIspPollReady:
      value = Busy(timeMs) ? kIspBusyBit : 0;
      return true;
    case kIspReadProgramLow:
    case kIspReadProgramHigh: {
      // Mode 3 disables verification; the data sheet gives no value for the read, this model
      // answers 0xFF as an erased part would.
      const int word = ((frame_[1] & kIspAddressBit8Mask) << 8) | frame_[2];
      // Each word takes two bytes, low first: address bytes 0x01 and 0x23 give word 0x123 (291),
      // at flash bytes 582 and 583.
      value = LockMode3() ? kErased
                          : flash_[static_cast<std::size_t>(
                                2 * word + (frame_[0] == kIspReadProgramHigh ? 1 : 0))];
      return true;
    }
    case kIspReadSignature: {
      const std::size_t i = frame_[2] & kIspSignatureIndexMask;
      value = i < signature_.size() ? signature_[i] : 0;
      return true;
    }
    case kIspReadEeprom:
      value = LockMode3() ? kErased
                          : eeprom_[static_cast<std::size_t>(frame_[2] & kIspEepromAddressMask)];
      return true;
    case kIspReadCalibration:
      value = kFactoryCalibration[frame_[2] & kIspCalibrationIndexMask];
      return true;
    case kIspReadLowFuse:
      value = lowFuse_;
      return true;
    case kIspReadLockOrFuseHigh:
      value = frame_[1] == kIspFuseHighSecond ? highFuse_ : lockBits_;
      return true;
    default:
      return false;
  }
}

void Attiny13Chip::ByteShifted(int index, double timeMs) {
  // What goes out in the next byte slot. A chip in programming mode echoes each byte one
  // slot later and answers reads in the fourth; before that it is silent, except for the
  // echo of 0x53 that tells the host Programming Enable is in step.
  const bool enableFrame = frame_[0] == kIspEnableOrErase && frame_[1] == kIspEnableSecond;
  out_ = 0;
  if (index == 2 && enableFrame && frameStartMs_ - contextSinceMs_ >= kEnableDelayMs) {
    out_ = kIspEnableSecond;
  } else if (enabled_ && index < 4) {
    // After byte 1 this echoes frame_[0]. After byte 4 out_ stays 0, so the next frame's first
    // slot is silent.
    out_ = frame_[static_cast<std::size_t>(index - 1)];
    std::uint8_t read = 0;
    if (index == 3 && ReadByteFour(read, timeMs)) out_ = read;
  }
}

void Attiny13Chip::Execute(double timeMs) {
  const std::uint8_t op = frame_[0];
  // Tested ahead of enabled_, since this is the frame that sets it.
  if (op == kIspEnableOrErase && frame_[1] == kIspEnableSecond) {
    EnableProgramming(timeMs);
    return;
  }
  if (!enabled_) {
    Violation(timeMs, FrameViolation(ViolationKind::OutOfStep));
    return;
  }
  // The frame's start decides, not its end: with a deadline of 10.0 ms, a frame running from 9.9
  // to 10.1 ms is refused. Polling is exempt because it is how the host learns that the wait is
  // over.
  if (op != kIspPollReady && Busy(frameStartMs_)) {
    ViolationDetail v = FrameViolation(ViolationKind::FrameWhileBusy);
    v.startMs = frameStartMs_;
    v.task = busyTask_;
    v.untilMs = busyUntilMs_;
    Violation(timeMs, v);
    return;
  }
  switch (op) {
    case kIspEnableOrErase:
      if (frame_[1] == kIspEraseSecond) {
        EraseChip(timeMs);
        return;
      }
      if (frame_[1] == kIspWriteLowFuseSecond || frame_[1] == kIspWriteHighFuseSecond ||
          frame_[1] == kIspWriteLockSecond) {
        WriteFuseOrLock(timeMs);
        return;
      }
      break;
    case kIspLoadPageLow:
    case kIspLoadPageHigh:
      LoadPage(timeMs);
      return;
    case kIspWritePage:
      WritePage(timeMs);
      return;
    case kIspWriteEeprom:
      // The byte is replaced outright, so unlike flash it can regain 1 bits without an erase.
      if (!LockMode2())
        eeprom_[static_cast<std::size_t>(frame_[2] & kIspEepromAddressMask)] = frame_[3];
      busyUntilMs_ = timeMs + kEepromWriteMs;
      busyTask_ = ChipTask::EepromWrite;
      return;
    case kIspPollReady:
    case kIspReadEeprom:
    case kIspReadProgramLow:
    case kIspReadProgramHigh:
    case kIspReadSignature:
    case kIspReadCalibration:
    case kIspReadLowFuse:
    case kIspReadLockOrFuseHigh:
      return;  // answered while the fourth byte shifted
    default:
      break;
  }
  // Also reached by an enable-or-erase opcode whose second byte matches none of its commands.
  Violation(timeMs, FrameViolation(ViolationKind::UnknownInstruction));
}

void Attiny13Chip::EnableProgramming(double timeMs) {
  if (frameStartMs_ - contextSinceMs_ < kEnableDelayMs) {
    ViolationDetail v;
    v.kind = ViolationKind::EnableTooEarly;
    v.sinceMs = frameStartMs_ - contextSinceMs_;
    Violation(timeMs, v);
    return;
  }
  if (Busy(frameStartMs_)) {
    ViolationDetail v;
    v.kind = ViolationKind::EnableWhileBusy;
    v.task = busyTask_;
    Violation(timeMs, v);
    return;
  }
  // Repeating the enable frame is harmless and reports the mode change once per entry.
  if (!enabled_) report_({timeMs, BoardEventKind::ProgrammingMode, -1, {}, {}});
  enabled_ = true;
}

void Attiny13Chip::EraseChip(double timeMs) {
  flash_.fill(kErased);
  ApplyStuckBits();
  // A programmed EESAVE (0) keeps the EEPROM through the erase, as it stands now: the
  // bit counts at once, unlike the latched clock fuses.
  if ((lowFuse_ & kEesaveBit) != 0) eeprom_.fill(kErased);
  lockBits_ = kFactoryLockBits;  // the one way back from a lock mode
  busyUntilMs_ = timeMs + kChipEraseMs;
  busyTask_ = ChipTask::ChipErase;
  report_({timeMs, BoardEventKind::ChipErased, -1, {}, {}});
}

void Attiny13Chip::LoadPage(double timeMs) {
  const std::uint8_t op = frame_[0];
  const int word = frame_[2] & kIspPageWordMask;
  const auto bit = static_cast<std::uint16_t>(1u << word);
  if (op == kIspLoadPageLow) {
    lowLoaded_ |= bit;
  } else if ((lowLoaded_ & bit) == 0) {
    // The data sheet: the low byte of a word must be loaded before its high byte.
    ViolationDetail v;
    v.kind = ViolationKind::HighByteBeforeLow;
    v.word = word;
    Violation(timeMs, v);
  }
  // The byte is stored even after an order violation. Word 5 fills buffer bytes 10 (low) and 11
  // (high).
  pageBuffer_[static_cast<std::size_t>(2 * word + (op == kIspLoadPageHigh ? 1 : 0))] = frame_[3];
}

// Address bytes 0x01 and 0x30 select page 16 + 3 = 19.
void Attiny13Chip::WritePage(double timeMs) {
  // Word address bits a8..a4: bit 0 of byte 2 and the high half of byte 3; a 1 KB part
  // ignores the rest.
  const int page = ((frame_[1] & kIspAddressBit8Mask) << 4) | (frame_[2] >> 4);
  // Under lock mode 2 no byte is copied, yet the buffer is still emptied, the busy time runs and
  // the event is sent.
  for (int i = 0; i < kPageBytes && !LockMode2(); ++i) {
    // Programming can only clear bits: a page that was not erased keeps its zeros.
    flash_[static_cast<std::size_t>(page * kPageBytes + i)] &=
        pageBuffer_[static_cast<std::size_t>(i)];
  }
  ApplyStuckBits();
  // Bytes not loaded for the next page then stay 0xFF, and ANDing with them leaves flash
  // unchanged.
  pageBuffer_.fill(kErased);
  lowLoaded_ = 0;
  busyUntilMs_ = timeMs + pageWriteMs_;
  busyTask_ = ChipTask::PageWrite;
  report_({timeMs, BoardEventKind::PageWritten, page, {}, {}});
}

void Attiny13Chip::Violation(double timeMs, ViolationDetail violation) {
  report_({timeMs, BoardEventKind::Violation, -1, ViolationText(violation), violation});
}

// Copies frame_ as it stands, so it must be called before SckRising clears the frame.
ViolationDetail Attiny13Chip::FrameViolation(ViolationKind kind) const {
  ViolationDetail v;
  v.kind = kind;
  v.frame = frame_;
  return v;
}

}  // namespace quobin::sim
