#include "board/served_board.h"

#include <algorithm>
#include <cmath>

#include "chip/board_wiring.h"
#include "serial/clock.h"

namespace quobin::board {

namespace {
// The board draws the moment of the first status report from a stream of its own, so that it
// does not follow the tool's first call time drawn from the same seed.
constexpr std::uint64_t kReportPhaseStream = 0x9E3779B97F4A7C15ull;
}  // namespace

void ServedBoard::SetAdapter(const adapter::Model& model, std::uint64_t seed) {
  model_ = &model;
  seed_ = seed;
}

void ServedBoard::EngageAdapter(bool engaged) {
  const double t = NowMs();
  CatchUp(t);
  engaged_ = engaged;
  fakedEndMs_ = kNever;
  nextReportMs_ = kNever;
  if (engaged && model_->cts == adapter::CtsReport::kStatusReport) {
    // The driver takes the adapter's status as the port opens; the reports then follow at
    // the adapter's own pace, in no step with the tool's calls.
    reportedCts_ = board_->ReadCts(t);
    adapter::Draws draws(seed_ ^ kReportPhaseStream);
    nextReportMs_ = t + draws.Share() * model_->reportEveryMs;
  }
}

void ServedBoard::CatchUp(double timeMs) {
  if (!engaged_) return;
  while (true) {
    // Of the reports due, only the latest can still be read; the break's end may come first.
    double report = kNever;
    if (nextReportMs_ <= timeMs) {
      const double periods = std::floor((timeMs - nextReportMs_) / model_->reportEveryMs);
      report = nextReportMs_ + periods * model_->reportEveryMs;
    }
    const double end = fakedEndMs_ <= timeMs ? fakedEndMs_ : kNever;
    if (report == kNever && end == kNever) return;
    if (end <= report) {
      board_->SetBreak(false, end);
      fakedEndMs_ = kNever;
    } else {
      reportedCts_ = board_->ReadCts(report);
      nextReportMs_ = report + model_->reportEveryMs;
    }
  }
}

bool ServedBoard::ApplySettings(const LineSettings& s) {
  CatchUp(NowMs());
  return board_->ApplySettings(s);
}

void ServedBoard::SendByte(std::uint8_t value) {
  const double t = NowMs();
  CatchUp(t);
  board_->SendByte(value, t);
}

int ServedBoard::ReadByte() {
  const double t = NowMs();
  CatchUp(t);
  return board_->TakeByte(t);
}

void ServedBoard::Purge() {
  const double t = NowMs();
  CatchUp(t);
  board_->Purge(t);
}

std::uint32_t ServedBoard::InputCount() {
  const double t = NowMs();
  CatchUp(t);
  return board_->InputCount(t);
}

void ServedBoard::SetDtr(bool on) {
  const double t = NowMs();
  CatchUp(t);
  board_->SetDtr(on, t);
  Observe(false);
}

void ServedBoard::SetRts(bool on) {
  const double t = NowMs();
  CatchUp(t);
  board_->SetRts(on, t);
  Observe(false);
}

void ServedBoard::SetBreak(bool on) {
  const double t = NowMs();
  CatchUp(t);
  const bool rising = on && !board_->BreakOn();
  board_->SetBreak(on, t);
  if (engaged_ && model_->breaks == adapter::BreakHandling::kFaked) {
    // The NUL the driver sends for a break holds the line at space for its start bit and
    // eight 0 bits, then its stop bit returns it to mark.
    fakedEndMs_ = on ? t + adapter::kFakedSpaceMs : kNever;
  }
  Observe(rising, t);
}

bool ServedBoard::ReadCts() {
  const double t = NowMs();
  CatchUp(t);
  if (Reports()) return reportedCts_;
  return board_->ReadCts(t);
}

double ServedBoard::CtsHoldsUntilMs() {
  const double t = NowMs();
  CatchUp(t);
  // What the driver gives stays until the next report, whatever the lines do meanwhile.
  if (Reports()) return nextReportMs_;
  return board_->CtsHoldsUntil(t);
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
  if (context && sckRising && decoder_.Bit(MosiOfDtr(board_->Dtr()), instruction))
    onInstruction_(t, instruction);
}

}  // namespace quobin::board
