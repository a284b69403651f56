#include "sim/attiny13_chip.h"

#include <algorithm>
#include <cstdio>

#include "chip/instructions.h"

namespace quobin::sim {

namespace {

constexpr int kWordIndexMask = 0x0F;      // 16 words per page buffer
constexpr int kEepromAddressMask = 0x3F;  // 64 bytes
constexpr double kMsPerSecond = 1000.0;

std::string Ms(double t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f ms", t);
  return buf;
}

std::string Us(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f us", ms * 1000.0);
  return buf;
}

}  // namespace

Attiny13Chip::Attiny13Chip(BoardEventSink report) : report_(std::move(report)) {
  flash_.fill(kErased);
  eeprom_.fill(kErased);
  pageBuffer_.fill(kErased);
}

void Attiny13Chip::SetFlash(const std::uint8_t* data, std::size_t size) {
  flash_.fill(kErased);
  std::copy_n(data, std::min(size, kFlashBytes), flash_.begin());
  ApplyStuckBits();
}

void Attiny13Chip::SetStuckBit(std::size_t address, int bit, bool level) {
  if (address >= kFlashBytes || bit < 0 || bit > 7) return;
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  stuckMask_[address] |= mask;
  stuckLevel_[address] =
      static_cast<std::uint8_t>((stuckLevel_[address] & ~mask) | (level ? mask : 0));
  ApplyStuckBits();
}

void Attiny13Chip::ApplyStuckBits() {
  for (std::size_t i = 0; i < kFlashBytes; ++i)
    flash_[i] = static_cast<std::uint8_t>((flash_[i] & ~stuckMask_[i]) | stuckLevel_[i]);
}

void Attiny13Chip::SetEeprom(const std::uint8_t* data, std::size_t size) {
  eeprom_.fill(kErased);
  std::copy_n(data, std::min(size, kEepromBytes), eeprom_.begin());
}

double Attiny13Chip::ClockHz() const {
  return ClockHzOfLowFuse(lowFuse_);
}

void Attiny13Chip::CheckSckPhase(double timeMs, const char* level) {
  const double hz = ClockHz();
  if (hz <= 0 || sckPhaseReported_) return;
  const double shortestMs = kSckCyclesPerPhase * kMsPerSecond / hz;
  const double phaseMs = timeMs - lastSckEdgeMs_;
  if (phaseMs > shortestMs) return;
  sckPhaseReported_ = true;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%.3f MHz", hz / 1e6);
  Violation(timeMs, std::string("SCK ") + level + " for " + Us(phaseMs) + " after " +
                        std::to_string(bits_) + " bits of a frame: two cycles of the chip's " +
                        clock + " clock take " + Us(shortestMs));
}

void Attiny13Chip::EnterProgramming(double timeMs) {
  inContext_ = true;
  contextSinceMs_ = timeMs;
  lastSckEdgeMs_ = timeMs;
  sckPhaseReported_ = false;
  enabled_ = false;
  bits_ = 0;
  out_ = 0;
  miso_ = false;
  pageBuffer_.fill(kErased);
  lowLoaded_ = 0;
}

void Attiny13Chip::LeaveProgramming(double timeMs, const char* why) {
  if (!inContext_) return;
  if (bits_ != 0) {
    Violation(timeMs,
              std::string(why) + " with " + std::to_string(bits_) + " bits of a frame shifted in");
  }
  if (Busy(timeMs)) {
    Violation(timeMs, std::string(why) + " while the " + busyWhat_ + " was running (until " +
                          Ms(busyUntilMs_) + ")");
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
  CheckSckPhase(timeMs, "low");
  lastSckEdgeMs_ = timeMs;
  if (bits_ == 0) frameStartMs_ = timeMs;
  const int byte = bits_ / 8;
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
  CheckSckPhase(timeMs, "high");
  lastSckEdgeMs_ = timeMs;
  miso_ = ((out_ >> (7 - bits_ % 8)) & 1) != 0;
}

bool Attiny13Chip::ReadByteFour(std::uint8_t& value, double timeMs) const {
  switch (frame_[0]) {
    case kIspPollReady:
      value = Busy(timeMs) ? kIspBusyBit : 0;
      return true;
    case kIspReadProgramLow:
    case kIspReadProgramHigh: {
      const int word = ((frame_[1] & 0x01) << 8) | frame_[2];
      value =
          flash_[static_cast<std::size_t>(2 * word + (frame_[0] == kIspReadProgramHigh ? 1 : 0))];
      return true;
    }
    case kIspReadSignature: {
      const std::size_t i = frame_[2] & 0x03;
      value = i < signature_.size() ? signature_[i] : 0;
      return true;
    }
    case kIspReadEeprom:
      value = eeprom_[static_cast<std::size_t>(frame_[2] & kEepromAddressMask)];
      return true;
    case kIspReadCalibration:
      value = kFactoryCalibration[frame_[2] & 0x01];
      return true;
    case kIspReadLowFuse:
      value = lowFuse_;
      return true;
    case kIspReadLockOrFuseHigh:
      value = frame_[1] == kIspFuseHighSecond ? kFactoryHighFuse : kFactoryLockBits;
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
    out_ = frame_[static_cast<std::size_t>(index - 1)];
    std::uint8_t read = 0;
    if (index == 3 && ReadByteFour(read, timeMs)) out_ = read;
  }
}

void Attiny13Chip::Execute(double timeMs) {
  const std::uint8_t op = frame_[0];
  if (op == kIspEnableOrErase && frame_[1] == kIspEnableSecond) {
    if (frameStartMs_ - contextSinceMs_ < kEnableDelayMs) {
      Violation(timeMs, "Programming Enable " + Ms(frameStartMs_ - contextSinceMs_) +
                            " after RES went low, 20 ms needed; ignored");
      return;
    }
    if (Busy(frameStartMs_)) {
      Violation(timeMs,
                "Programming Enable while the " + std::string(busyWhat_) + " was running; ignored");
      return;
    }
    if (!enabled_) report_({timeMs, BoardEventKind::ProgrammingMode, -1, {}});
    enabled_ = true;
    return;
  }
  if (!enabled_) {
    Violation(timeMs, "frame " + FrameText() + " out of step: Programming Enable not accepted");
    return;
  }
  if (op != kIspPollReady && Busy(frameStartMs_)) {
    Violation(timeMs, "frame " + FrameText() + " started at " + Ms(frameStartMs_) + " while the " +
                          busyWhat_ + " was running until " + Ms(busyUntilMs_) + "; ignored");
    return;
  }
  switch (op) {
    case kIspEnableOrErase:
      if (frame_[1] == kIspEraseSecond) {
        flash_.fill(kErased);
        ApplyStuckBits();
        // A programmed EESAVE (0) keeps the EEPROM through the erase.
        if ((lowFuse_ & kEesaveBit) != 0) eeprom_.fill(kErased);
        busyUntilMs_ = timeMs + kChipEraseMs;
        busyWhat_ = "chip erase";
        report_({timeMs, BoardEventKind::ChipErased, -1, {}});
        return;
      }
      break;  // fuse and lock bits are not modelled
    case kIspLoadPageLow:
    case kIspLoadPageHigh: {
      const int word = frame_[2] & kWordIndexMask;
      const auto bit = static_cast<std::uint16_t>(1u << word);
      if (op == kIspLoadPageLow) {
        lowLoaded_ |= bit;
      } else if ((lowLoaded_ & bit) == 0) {
        // The data sheet: the low byte of a word must be loaded before its high byte.
        Violation(timeMs,
                  "high byte of word " + std::to_string(word) + " loaded before its low byte");
      }
      pageBuffer_[static_cast<std::size_t>(2 * word + (op == kIspLoadPageHigh ? 1 : 0))] =
          frame_[3];
      return;
    }
    case kIspWritePage: {
      // Word address bits a8..a4: bit 0 of byte 2 and the high half of byte 3; a 1 KB part
      // ignores the rest.
      const int page = ((frame_[1] & 0x01) << 4) | (frame_[2] >> 4);
      for (int i = 0; i < kPageBytes; ++i) {
        // Programming can only clear bits: a page that was not erased keeps its zeros.
        flash_[static_cast<std::size_t>(page * kPageBytes + i)] &=
            pageBuffer_[static_cast<std::size_t>(i)];
      }
      ApplyStuckBits();
      pageBuffer_.fill(kErased);
      lowLoaded_ = 0;
      busyUntilMs_ = timeMs + pageWriteMs_;
      busyWhat_ = "page write";
      report_({timeMs, BoardEventKind::PageWritten, page, {}});
      return;
    }
    case kIspWriteEeprom:
      eeprom_[static_cast<std::size_t>(frame_[2] & kEepromAddressMask)] = frame_[3];
      busyUntilMs_ = timeMs + kEepromWriteMs;
      busyWhat_ = "EEPROM write";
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
  Violation(timeMs, "frame " + FrameText() + " is no instruction this chip model knows");
}

void Attiny13Chip::Violation(double timeMs, const std::string& text) {
  report_({timeMs, BoardEventKind::Violation, -1, text});
}

std::string Attiny13Chip::FrameText() const {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X %02X", frame_[0], frame_[1], frame_[2], frame_[3]);
  return buf;
}

}  // namespace quobin::sim
