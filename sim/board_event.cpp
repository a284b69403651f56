/*
 * Turns a violation's particulars into one English sentence. ViolationText picks the wording by
 * kind and fills it in through small helpers for times, frame bytes, causes and tasks. Nothing
 * here keeps state or checks the numbers, so the text is only as consistent as the fields passed
 * in.
 */
#include "sim/board_event.h"

#include <cstdio>

#include "chip/format.h"

namespace quobin::sim {

namespace {

std::string Ms(double t) {
  return FixedMillisText(t, 3, TextLanguage::English);
}

std::string Us(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f us", ms * 1000.0);
  return buf;
}

std::string Frame(const std::array<std::uint8_t, 4>& f) {
  return HexBytesText(f);
}

const char* Why(LeaveCause why) {
  return why == LeaveCause::ResReleased ? "RES released" : "supply off";
}

// None, or a value outside the enum, leaves the switch and gives an empty string, never a null
// pointer.
const char* Task(ChipTask task) {
  switch (task) {
    case ChipTask::ChipErase:
      return "chip erase";
    case ChipTask::PageWrite:
      return "page write";
    case ChipTask::EepromWrite:
      return "EEPROM write";
    case ChipTask::FuseWrite:
      return "fuse or lock write";
    case ChipTask::None:
      break;
  }
  return "";
}

}  // namespace

std::string ViolationText(const ViolationDetail& v) {
  switch (v.kind) {
    case ViolationKind::SckPhaseShort: {
      char clock[32];
      std::snprintf(clock, sizeof clock, "%.3f MHz", v.clockHz / 1e6);
      // shortestMs is printed as given, not derived from clockHz: at 1.2 MHz two cycles should
      // arrive as about 0.001667, shown as "1.667 us".
      return std::string("SCK ") + (v.sckHigh ? "high" : "low") + " for " + Us(v.phaseMs) +
             " after " + std::to_string(v.bits) + " bits of a frame: two cycles of the chip's " +
             clock + " clock take " + Us(v.shortestMs);
    }
    case ViolationKind::LeftMidFrame:
      return std::string(Why(v.why)) + " with " + std::to_string(v.bits) +
             " bits of a frame shifted in";
    case ViolationKind::LeftWhileBusy:
      return std::string(Why(v.why)) + " while the " + Task(v.task) + " was running (until " +
             Ms(v.untilMs) + ")";
    case ViolationKind::EnableTooEarly:
      // The 20 ms is fixed text; only sinceMs varies.
      return "Programming Enable " + Ms(v.sinceMs) + " after RES went low, 20 ms needed; ignored";
    case ViolationKind::EnableWhileBusy:
      return std::string("Programming Enable while the ") + Task(v.task) + " was running; ignored";
    case ViolationKind::OutOfStep:
      return "frame " + Frame(v.frame) + " out of step: Programming Enable not accepted";
    case ViolationKind::FrameWhileBusy:
      return "frame " + Frame(v.frame) + " started at " + Ms(v.startMs) + " while the " +
             Task(v.task) + " was running until " + Ms(v.untilMs) + "; ignored";
    case ViolationKind::HighByteBeforeLow:
      return "high byte of word " + std::to_string(v.word) + " loaded before its low byte";
    case ViolationKind::UnknownInstruction:
      return "frame " + Frame(v.frame) + " is no instruction this chip model knows";
  }
  // Reached only by a value outside the enum, since each named kind returns above.
  return {};
}

}  // namespace quobin::sim
