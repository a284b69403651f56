// What happens on the simulated board, as a board program or a test sees it: one event per
// change of supply, reset or programming state, per flash operation and per violation.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace quobin::sim {

enum class BoardEventKind {
  PowerOn,          // RTS on: the board's supply came up
  PowerOff,         // RTS off
  Reset,            // RES went low with the supply on: the chip listens for programming
  Running,          // RES released with the supply on: the chip runs its program
  ProgrammingMode,  // Programming Enable accepted
  ChipErased,
  PageWritten,  // `page` holds the page number
  Violation,    // `violation` says what the chip objected to, `text` the same in words
};

// What the chip was busy with.
enum class ChipTask { None, ChipErase, PageWrite, EepromWrite, FuseWrite };
// Why the chip left programming context.
enum class LeaveCause { ResReleased, SupplyOff };

enum class ViolationKind {
  SckPhaseShort,       // SCK low or high (sckHigh) for phaseMs, shorter than two cycles
  LeftMidFrame,        // left programming (why) with `bits` of a frame shifted in
  LeftWhileBusy,       // left programming (why) while `task` ran until untilMs
  EnableTooEarly,      // Programming Enable sinceMs after RES went low (20 ms needed)
  EnableWhileBusy,     // Programming Enable while `task` ran
  OutOfStep,           // `frame` came before Programming Enable was accepted
  FrameWhileBusy,      // `frame` started at startMs while `task` ran until untilMs
  HighByteBeforeLow,   // the high byte of `word` loaded before its low byte
  UnknownInstruction,  // `frame` is no instruction the chip model knows
};

// A violation's particulars; only those its kind names are set.
struct ViolationDetail {
  ViolationKind kind = ViolationKind::UnknownInstruction;
  LeaveCause why = LeaveCause::ResReleased;
  ChipTask task = ChipTask::None;
  std::array<std::uint8_t, 4> frame{};
  int bits = 0;
  int word = 0;
  bool sckHigh = false;
  double phaseMs = 0, shortestMs = 0, clockHz = 0;
  double sinceMs = 0, startMs = 0, untilMs = 0;
};

// The violation in the board's English words, as its log and the tools print it.
std::string ViolationText(const ViolationDetail& violation);

struct BoardEvent {
  double timeMs = 0;
  BoardEventKind kind = BoardEventKind::PowerOn;
  int page = -1;
  std::string text;  // Violation: ViolationText(violation)
  ViolationDetail violation;
};

using BoardEventSink = std::function<void(const BoardEvent&)>;

}  // namespace quobin::sim
