/*
 * Stands in for a serial port by keeping the port's state on a board object that outlives the
 * device. The installed resolver turns each successful open into a new device on the same board;
 * that device takes its input from the board's queues and callbacks and appends its events to the
 * board's list in call order. A tap logs the same kinds of events but takes its answers from the
 * device it wraps. The holder of the board scripts input on it and reads the log back with Sent or
 * Trace.
 */
#include "serial/recording_device.h"

#include <sstream>

#include "serial/clock.h"
#include "serial/device_control.h"

namespace quobin {

const char* LineOpName(LineOp op) {
  switch (op) {
    case LineOp::Open: return "open";
    case LineOp::Close: return "close";
    case LineOp::Configure: return "config";
    case LineOp::Timeouts: return "timeouts";
    case LineOp::Send: return "send";
    case LineOp::Read: return "read";
    case LineOp::Purge: return "purge";
    case LineOp::Count: return "count";
    case LineOp::Dtr: return "dtr";
    case LineOp::Rts: return "rts";
    case LineOp::Txd: return "txd";
    case LineOp::Cts: return "cts";
  }
  // With no default label, a compiler can warn when a new LineOp lacks a case.
  return "?";
}

// The time is that of logging, so a read that waited is stamped when the wait ended.
void RecordingBoard::Log(LineOp op, long value) { events.push_back({ClockMs(), op, value}); }

void RecordingBoard::Receive(const std::vector<std::uint8_t>& bytes) { ReceiveAt(ClockMs(), bytes); }

// The queue is not sorted, and its readers stop at the first byte that is not yet due, so calls
// must come in rising time order. A byte queued for 10 ms behind one for 50 ms stays hidden until
// 50 ms.
void RecordingBoard::ReceiveAt(double timeMs, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) rx.emplace_back(timeMs, b);
}

std::vector<std::uint8_t> RecordingBoard::Sent() const {
  std::vector<std::uint8_t> out;
  for (const LineEvent& e : events) {
    if (e.op == LineOp::Send) out.push_back(static_cast<std::uint8_t>(e.value));
  }
  return out;
}

// Tokens follow the order of the log, not of ops: SetDtr(true) and then a read that times out give
// "dtr:1 read:-1" for {Read, Dtr}. An empty list gives an empty string.
std::string RecordingBoard::Trace(std::initializer_list<LineOp> ops) const {
  std::ostringstream out;
  bool first = true;
  for (const LineEvent& e : events) {
    bool wanted = false;
    for (LineOp op : ops) wanted = wanted || op == e.op;
    if (!wanted) continue;
    if (!first) out << ' ';
    first = false;
    out << LineOpName(e.op) << ':' << e.value;
  }
  return out.str();
}

std::shared_ptr<RecordingBoard> InstallRecordingBoard() {
  auto board = std::make_shared<RecordingBoard>();
  // A weak pointer keeps the installed resolver from holding the board alive. Once the board's
  // last owner is gone, opens yield nullptr.
  std::weak_ptr<RecordingBoard> weak = board;
  SetDeviceResolver([weak](const std::string& name) -> std::unique_ptr<SerialDevice> {
    auto b = weak.lock();
    if (!b) return nullptr;
    if (b->exists && !b->exists(name)) return nullptr;
    b->lastOpenedName = name;
    ++b->openCount;
    // An open resets the three lines without logging it. Settings, time-out, queued bytes and CTS
    // script carry over from the previous open.
    b->dtr = b->rts = b->txdBreak = false;
    b->Log(LineOp::Open, b->openCount);
    return std::make_unique<RecordingDevice>(b);
  });
  return board;
}

RecordingDevice::RecordingDevice(std::shared_ptr<RecordingBoard> board) : board_(std::move(board)) {}

// The device shares ownership of the board, so this entry can be written even if the caller has
// dropped its own pointer.
RecordingDevice::~RecordingDevice() { board_->Log(LineOp::Close, 0); }

LineSettings RecordingDevice::CurrentSettings() const { return board_->settings; }

bool RecordingDevice::ApplySettings(const LineSettings& s) {
  // A refusal leaves the old settings in place but is still logged, as 0.
  bool ok = board_->accepts ? board_->accepts(s) : OfferedByPcPort(s);
  if (ok) board_->settings = s;
  board_->Log(LineOp::Configure, ok ? 1 : 0);
  return ok;
}

void RecordingDevice::SetTimeouts(std::uint32_t c) {
  board_->timeoutConstant = c;
  board_->Log(LineOp::Timeouts, c);
}

void RecordingDevice::SendByte(std::uint8_t value) {
  board_->Log(LineOp::Send, value);
  // The send is logged first, so whatever the callback logs follows it. Bytes the callback queues
  // with Receive are due at once for the next ReadByte.
  if (board_->onSend) board_->onSend(value);
}

int RecordingDevice::ReadByte() {
  // Waits on the clock like a port would: at most the constant plus 1 ms.
  const double deadline = ClockMs() + board_->timeoutConstant + kReadPerByteMs;
  // The loop polls without sleeping and depends on ClockMs moving forward. With a constant of 20
  // it gives up 21 ms after the call.
  while (true) {
    double now = ClockMs();
    // Testing the queue before the deadline means a byte due exactly at the deadline is still
    // returned.
    if (!board_->rx.empty() && board_->rx.front().first <= now) {
      int b = board_->rx.front().second;
      board_->rx.pop_front();
      board_->Log(LineOp::Read, b);
      return b;
    }
    if (now >= deadline) {
      board_->Log(LineOp::Read, -1);
      return -1;
    }
  }
}

void RecordingDevice::Purge() {
  // Only bytes already due are dropped; a reply scheduled for later survives the purge.
  const double now = ClockMs();
  while (!board_->rx.empty() && board_->rx.front().first <= now) board_->rx.pop_front();
  board_->Log(LineOp::Purge, 0);
}

std::uint32_t RecordingDevice::InputCount() {
  const double now = ClockMs();
  std::uint32_t n = 0;
  for (const auto& [t, b] : board_->rx) {
    if (t > now) break;
    ++n;
  }
  board_->Log(LineOp::Count, n);
  return n;
}

void RecordingDevice::SetDtr(bool on) {
  board_->dtr = on;
  board_->Log(LineOp::Dtr, on);
}

void RecordingDevice::SetRts(bool on) {
  board_->rts = on;
  board_->Log(LineOp::Rts, on);
}

void RecordingDevice::SetBreak(bool on) {
  board_->txdBreak = on;
  board_->Log(LineOp::Txd, on);
}

bool RecordingDevice::ReadCts() {
  bool level;
  // Each call uses up one scripted reading, so an extra CTS read shifts the rest of the script.
  if (!board_->ctsReadings.empty()) {
    level = board_->ctsReadings.front();
    board_->ctsReadings.pop_front();
  } else if (board_->ctsLevel) {
    level = board_->ctsLevel(ClockMs());
  } else {
    level = board_->ctsConstant;
  }
  board_->Log(LineOp::Cts, level);
  return level;
}

RecordingTap::RecordingTap(std::unique_ptr<SerialDevice> inner,
                           std::shared_ptr<RecordingBoard> board)
    : inner_(std::move(inner)), board_(std::move(board)) {
  // The parameter has been moved from by now, so the body must use the member.
  board_->Log(LineOp::Open, ++board_->openCount);
}

RecordingTap::~RecordingTap() {
  board_->Log(LineOp::Close, 0);
}

LineSettings RecordingTap::CurrentSettings() const {
  return inner_->CurrentSettings();
}

bool RecordingTap::ApplySettings(const LineSettings& s) {
  const bool ok = inner_->ApplySettings(s);
  board_->Log(LineOp::Configure, ok ? 1 : 0);
  return ok;
}

void RecordingTap::SetTimeouts(std::uint32_t c) {
  inner_->SetTimeouts(c);
  board_->Log(LineOp::Timeouts, c);
}

void RecordingTap::SendByte(std::uint8_t value) {
  // Logged before the inner call, so the time is that of the handover, and a failure inside cannot
  // lose the entry.
  board_->Log(LineOp::Send, value);
  inner_->SendByte(value);
}

int RecordingTap::ReadByte() {
  // The byte comes from the inner device alone; the board's own receive queue is not consulted. A
  // time-out is logged as -1.
  const int b = inner_->ReadByte();
  board_->Log(LineOp::Read, b);
  return b;
}

void RecordingTap::Purge() {
  inner_->Purge();
  board_->Log(LineOp::Purge, 0);
}

std::uint32_t RecordingTap::InputCount() {
  const std::uint32_t n = inner_->InputCount();
  board_->Log(LineOp::Count, n);
  return n;
}

void RecordingTap::SetDtr(bool on) {
  // The inner call comes first, so the logged time is when the line call had returned.
  inner_->SetDtr(on);
  board_->dtr = on;
  board_->Log(LineOp::Dtr, on);
}

void RecordingTap::SetRts(bool on) {
  inner_->SetRts(on);
  board_->rts = on;
  board_->Log(LineOp::Rts, on);
}

void RecordingTap::SetBreak(bool on) {
  inner_->SetBreak(on);
  board_->txdBreak = on;
  board_->Log(LineOp::Txd, on);
}

bool RecordingTap::ReadCts() {
  const bool level = inner_->ReadCts();
  board_->Log(LineOp::Cts, level);
  return level;
}

bool RecordingTap::Vanished() const {
  return inner_->Vanished();
}

std::string RecordingTap::LineCallError() const {
  return inner_->LineCallError();
}

int RecordingTap::LineCallErrorNumber() const {
  return inner_->LineCallErrorNumber();
}

}  // namespace quobin
