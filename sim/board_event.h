// What happens on the simulated board, as a board program or a test sees it: one event per
// change of supply, reset or programming state, per flash operation and per violation.
#pragma once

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
  Violation,    // `text` says what the chip or circuit objected to
};

struct BoardEvent {
  double timeMs = 0;
  BoardEventKind kind = BoardEventKind::PowerOn;
  int page = -1;
  std::string text;
};

using BoardEventSink = std::function<void(const BoardEvent&)>;

}  // namespace quobin::sim
