/*
 * Turns log entries into English text lines. LogText formats the time and appends the text that
 * What picks by the entry's kind, with board events and programming instructions worded by helpers
 * of their own. EventEntry goes the other way, wrapping a board event so that it can join the same
 * log.
 */
#include "board/log_entry.h"

#include <cstdio>

#include "chip/format.h"

namespace quobin::board {

namespace {

std::string InstructionName(const Instruction& in) {
  // The decoder leaves `high`, `number` and `value` at false and 0 where an instruction has no
  // such operand, so all three can be passed whatever the name.
  return InstructionText(in.name, in.high, in.number, in.value, TextLanguage::English);
}

std::string EventText(const sim::BoardEvent& e) {
  switch (e.kind) {
    case sim::BoardEventKind::PowerOn:
      return "power on";
    case sim::BoardEventKind::PowerOff:
      return "power off";
    case sim::BoardEventKind::Reset:
      return "reset";
    case sim::BoardEventKind::Running:
      return "chip running";
    case sim::BoardEventKind::ProgrammingMode:
      return "programming mode";
    case sim::BoardEventKind::ChipErased:
      return "chip erased";
    case sim::BoardEventKind::PageWritten:
      return "page " + std::to_string(e.page) + " written";
    case sim::BoardEventKind::Violation:
      return "violation: " + e.text;
  }
  return {};
}

// Each kind reads just its own fields of the entry; the rest keep their defaults and do not show.
std::string What(const LogEntry& entry) {
  using Kind = LogEntry::Kind;
  switch (entry.kind) {
    case Kind::Board:
      return EventText(entry.event);
    case Kind::Instruction: {
      const auto& f = entry.instruction.frame;
      return "instruction " + HexBytesText(f) + ": " + InstructionName(entry.instruction);
    }
    case Kind::FirmwareCommand:
      return "firmware command " + std::to_string(entry.number);
    case Kind::FirmwareValue:
      return "firmware command " + std::to_string(entry.number) + " value " +
             std::to_string(entry.value);
    case Kind::FirmwareCalibration:
      return "firmware command 255 (oscillator calibration)";
    case Kind::FirmwareIgnored:
      return "firmware ignores byte " + std::to_string(entry.number);
    case Kind::Led:
      // Any number other than 1 reads as LED2.
      return std::string(entry.number == 1 ? "LED1 (green)" : "LED2 (red)") +
             (entry.on ? " on" : " off");
    case Kind::Tool:
      return entry.on ? "tool connected" : "tool disconnected";
    case Kind::RunningUploaded:
      return "running uploaded program";
    case Kind::RunningLoaded:
      return "running loaded program";
    case Kind::RunningFirmware:
      return "running interface firmware";
    case Kind::DumpFailed:
      return "dump failed: " + entry.detail;
    case Kind::Adapter:
      return "adapter " + entry.detail + ", seed " + std::to_string(entry.seed);
  }
  return {};
}

}  // namespace

std::string LogText(const LogEntry& entry) {
  char time[32];
  // Ten is a minimum width: 999999.999 fills it, and from 1000000.000 on the line grows by a place
  // instead of losing digits.
  std::snprintf(time, sizeof time, "%10.3f ms  ", entry.timeMs);
  return time + What(entry);
}

LogEntry EventEntry(const sim::BoardEvent& event) {
  LogEntry entry;
  // LogText takes the time from the entry alone, so the event's own must be copied up.
  entry.timeMs = event.timeMs;
  entry.kind = LogEntry::Kind::Board;
  entry.event = event;
  return entry;
}

}  // namespace quobin::board
