/*
 * Plays a board at the far end of a serial port's lines. Calls that carry a time first bring the
 * board up to it in Advance, then change or read one thing; Settle turns a change of supply or RES
 * into transitions of the chip and the program. SimBoard is the port side: it stamps calls with
 * ClockMs and passes them to a shared Board, whose state therefore outlives any one open port.
 */
#include "sim/sim_board.h"

#include <algorithm>
#include <limits>

#include "chip/board_wiring.h"
#include "serial/clock.h"
#include "serial/device_control.h"
#include "serial/port.h"

namespace quobin::sim {

namespace {

constexpr int kMisoPin = 1;  // PB1 drives CTS
constexpr double kMsPerSecond = 1000.0;

}  // namespace

// The callback captures this, so a Board must stay at the address where it was built.
Board::Board() : chip_([this](const BoardEvent& e) { Emit(e); }) {}

void Board::Emit(const BoardEvent& event) {
  if (event.kind == BoardEventKind::Violation) violations_.push_back({event.timeMs, event.text});
  if (onEvent) onEvent(event);
}

bool Board::ApplySettings(const LineSettings& s) {
  if (!OfferedByPcPort(s)) return false;
  settings = s;
  return true;
}

// With 8 data bits, no parity and 1 stop bit, the start bit makes 10 bits: about 1.04 ms at 9600
// baud.
double Board::ByteTimeMs() const {
  const int bits = 1 + settings.dataBits + (settings.parity == 'N' ? 0 : 1) + settings.stopBits;
  return bits * kMsPerSecond / static_cast<double>(std::max(settings.baud, 1L));
}

ChipState Board::State() const {
  if (!powered_) return ChipState::NoPower;
  if (!resLow_) return ChipState::Running;
  return chip_.ProgrammingEnabled() ? ChipState::Programming : ChipState::Reset;
}

// Compares the old state with the new and leaves the old one before entering the new, so a program
// has stopped before the chip enters programming. With nothing changed it does nothing.
void Board::Settle(double t) {
  const bool powered = rts_ && supplyConnected;
  const bool resLow = reset_.ResLow(t);
  const bool wasProgramming = powered_ && resLow_;
  const bool wasRunning = powered_ && !resLow_;
  const bool programming = powered && resLow;
  const bool running = powered && !resLow;
  if (powered && !powered_) Emit({t, BoardEventKind::PowerOn, -1, {}, {}});
  if (!powered && powered_) Emit({t, BoardEventKind::PowerOff, -1, {}, {}});
  if (wasProgramming && !programming)
    chip_.LeaveProgramming(t, powered ? LeaveCause::ResReleased : LeaveCause::SupplyOff);
  if (wasRunning && !running) {
    running_ = false;
    if (program) program->Stop(t);
  }
  powered_ = powered;
  resLow_ = resLow;
  if (programming && !wasProgramming) {
    chip_.EnterProgramming(t);
    Emit({t, BoardEventKind::Reset, -1, {}, {}});
  }
  if (running && !wasRunning) {
    running_ = true;
    Emit({t, BoardEventKind::Running, -1, {}, {}});
    if (program) program->Start(t);
  }
}

void Board::Advance(double t) {
  t = std::max(t, lastMs_);  // the clock never goes back; a late caller acts "now"
  // RES rises by itself once DTR has stayed off long enough: at that moment, not at the
  // next call.
  if (powered_ && resLow_ && !reset_.ResLow(t)) Settle(std::max(reset_.ReleaseTime(), lastMs_));
  // Comes after the release above: with DTR off at 10 ms, a 1 ms hold and the next call at 15, the
  // program starts at 11 and is then played up to 15.
  if (running_ && program) program->Advance(t);
  lastMs_ = t;
}

void Board::SetDtr(bool on, double t) {
  // Must run before the change: if DTR goes back on after the hold has run out, RES still rose in
  // between, and the program ran.
  Advance(t);
  dtr_ = on;
  reset_.SetDtr(on, lastMs_);
  Settle(lastMs_);
}

void Board::ExcuseOwnDelay(double ms, double t) {
  Advance(t);
  // Needs no Settle, as it only lengthens a hold that still keeps RES low.
  reset_.ExcuseDtrOff(ms, lastMs_);
}

void Board::SetRts(bool on, double t) {
  Advance(t);
  rts_ = on;
  Settle(lastMs_);
}

void Board::SetBreak(bool on, double t) {
  Advance(t);
  // A repeated level is no clock edge and must not reach the chip.
  if (on == break_) return;
  break_ = on;
  if (!chip_.InProgrammingContext()) return;
  if (SckOfBreak(on)) {
    // MOSI is taken from DTR as it stands at the rising edge, so DTR has to be set before the
    // break changes.
    chip_.SckRising(lastMs_, MosiOfDtr(dtr_));
  } else {
    chip_.SckFalling(lastMs_);
  }
}

bool Board::ReadCts(double t) {
  Advance(t);
  if (!powered_) return false;
  if (chip_.InProgrammingContext()) return CtsOfMiso(chip_.Miso());
  // The program decides CTS only while it has PB1 set as an output.
  if (running_ && program && ((program->OutputDirections() >> kMisoPin) & 1) != 0) {
    return ((program->OutputLevels() >> kMisoPin) & 1) != 0;
  }
  return ctsUndriven;
}

// Plus infinity means that time alone won't change CTS, minus infinity that a running program may
// change it at any moment.
double Board::CtsHoldsUntil(double t) {
  Advance(t);
  if (!powered_) return std::numeric_limits<double>::infinity();
  if (resLow_) return reset_.ReleaseTime();
  return -std::numeric_limits<double>::infinity();
}

void Board::SetResHeldToGround(bool held, double t) {
  Advance(t);
  reset_.SetHeldToGround(held);
  Settle(lastMs_);
}

void Board::SendByte(std::uint8_t value, double t) {
  Advance(t);
  // While the break holds TXD at spacing no character leaves the port.
  if (break_) return;
  const double byteMs = ByteTimeMs();
  // A byte waits for the one before it: two sent together at 0 ms, at 1.04 ms each, arrive at 1.04
  // and 2.08.
  const double arrived = std::max(lastMs_, txFreeMs_) + byteMs;
  txFreeMs_ = arrived;
  if (!running_ || !program) return;
  replies_.clear();
  program->Receive(value, arrived, replies_);
  for (const TimedByte& r : replies_) {
    // Replies queue up the same way, which keeps rx_ in order of arrival; the reading methods
    // below rely on that and look no further than the first byte still on its way.
    const double done = std::max(r.timeMs, rxFreeMs_) + byteMs;
    rx_.emplace_back(done, r.value);
    rxFreeMs_ = done;
  }
}

std::uint32_t Board::InputCount(double t) {
  Advance(t);
  std::uint32_t n = 0;
  for (const auto& [arrived, b] : rx_) {
    if (arrived > lastMs_) break;
    ++n;
  }
  return n;
}

// Gives -1 both for an empty queue and for a byte that hasn't fully arrived.
int Board::TakeByte(double t) {
  Advance(t);
  if (rx_.empty() || rx_.front().first > lastMs_) return -1;
  const int b = rx_.front().second;
  rx_.pop_front();
  return b;
}

// Bytes still on their way stay queued and arrive later.
void Board::Purge(double t) {
  Advance(t);
  while (!rx_.empty() && rx_.front().first <= lastMs_) rx_.pop_front();
}

SimBoard::SimBoard(std::shared_ptr<Board> board) : board_(std::move(board)) {
  const double now = ClockMs();
  board_->SetBreak(false, now);
  board_->SetDtr(false, now);
  board_->SetRts(false, now);
}

// Dropping RTS takes the supply away, so closing the port powers the board off.
SimBoard::~SimBoard() {
  const double now = ClockMs();
  board_->SetBreak(false, now);
  board_->SetDtr(false, now);
  board_->SetRts(false, now);
}

LineSettings SimBoard::CurrentSettings() const {
  return board_->settings;
}

bool SimBoard::ApplySettings(const LineSettings& s) {
  return board_->ApplySettings(s);
}

void SimBoard::SetTimeouts(std::uint32_t c) {
  board_->timeoutConstant = c;
}

void SimBoard::SendByte(std::uint8_t value) {
  board_->SendByte(value, ClockMs());
}

int SimBoard::ReadByte() {
  // Waits on the clock like a port: at most the constant plus 1 ms.
  const double deadline = ClockMs() + board_->timeoutConstant + 1.0;
  // The byte is looked for before the deadline is checked, so one that arrives right on it is
  // still returned. The loop ends only because ClockMs moves on.
  while (true) {
    const double now = ClockMs();
    const int b = board_->TakeByte(now);
    if (b >= 0) return b;
    if (now >= deadline) return -1;
  }
}

void SimBoard::Purge() {
  board_->Purge(ClockMs());
}

std::uint32_t SimBoard::InputCount() {
  return board_->InputCount(ClockMs());
}

void SimBoard::SetDtr(bool on) {
  board_->SetDtr(on, ClockMs());
}

void SimBoard::SetRts(bool on) {
  board_->SetRts(on, ClockMs());
}

void SimBoard::SetBreak(bool on) {
  board_->SetBreak(on, ClockMs());
}

bool SimBoard::ReadCts() {
  return board_->ReadCts(ClockMs());
}

std::shared_ptr<Board> InstallSimBoard() {
  auto board = std::make_shared<Board>();
  // Whatever port name is asked for, the resolver opens a new SimBoard on this same board, and its
  // captured pointer keeps the board alive.
  SetDeviceResolver([board](const std::string&) -> std::unique_ptr<SerialDevice> {
    return std::make_unique<SimBoard>(board);
  });
  return board;
}

}  // namespace quobin::sim
