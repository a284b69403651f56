#include "board/served_board.h"

#include "serial/clock.h"

namespace quobin::board {

bool ServedBoard::ApplySettings(const LineSettings& s) {
  return board_->ApplySettings(s);
}

void ServedBoard::SetDtr(bool on) {
  board_->SetDtr(on, NowMs());
  Observe(false);
}

void ServedBoard::SetRts(bool on) {
  board_->SetRts(on, NowMs());
  Observe(false);
}

void ServedBoard::SetBreak(bool on) {
  const bool rising = on && !board_->BreakOn();
  const double t = NowMs();
  board_->SetBreak(on, t);
  Observe(rising, t);
}

double ServedBoard::NowMs() const {
  return lineClock_ ? lineClock_() : ClockMs();
}

void ServedBoard::Observe(bool sckRising, double t) {
  if (!onInstruction_) return;
  const sim::ChipState state = board_->State();
  const bool context = state == sim::ChipState::Reset || state == sim::ChipState::Programming;
  if (context && !inContext_) decoder_.Restart();
  inContext_ = context;
  Instruction instruction;
  if (context && sckRising && decoder_.Bit(!board_->Dtr(), instruction))
    onInstruction_(t, instruction);
}

}  // namespace quobin::board
