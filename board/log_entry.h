// What the board program's log notes, as data: the board's events, the instructions on its
// programming lines, the interface firmware's commands and the host's own changes. LogText gives
// an entry's line in English: the time on the board's clock, right-aligned in ten places with
// three decimals, two spaces and what happened ("    12.345 ms  page 3 written"). The headless
// board prints those lines (scripts and benchmarks read them there); the board window renders
// the same entries in German.
#pragma once

#include <cstdint>
#include <string>

#include "board/instruction_decoder.h"
#include "sim/board_event.h"

namespace quobin::board {

struct LogEntry {
  enum class Kind {
    Board,                // `event`
    Instruction,          // `instruction`, shifted in by the tool
    FirmwareCommand,      // command `number`
    FirmwareValue,        // command `number` given `value`
    FirmwareCalibration,  // command 255, the oscillator calibration
    FirmwareIgnored,      // byte `number`, no command
    Led,                  // LED `number` (1 green, 2 red) `on` or off
    Tool,                 // a tool connected (`on`) or disconnected
    RunningUploaded,      // the chip runs the program uploaded into it
    RunningLoaded,        // the chip runs the program the board was started with
    RunningFirmware,      // the chip runs the interface firmware again
    DumpFailed,           // a flash or EEPROM dump could not be written: `detail`
    Adapter,              // the tool took the port through adapter `detail`, drawn by `seed`
  };
  double timeMs = 0;
  Kind kind = Kind::Board;
  sim::BoardEvent event;
  Instruction instruction;
  int number = 0;
  int value = 0;
  bool on = false;
  std::string detail;
  std::uint64_t seed = 0;
};

// The entry's line in English, with its time.
std::string LogText(const LogEntry& entry);
// An event as an entry.
LogEntry EventEntry(const sim::BoardEvent& event);

}  // namespace quobin::board
