#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "board/instruction_decoder.h"
#include "serial/serial_device.h"
#include "sim/sim_board.h"

namespace quobin::board {

// The board as the server sees it: like SimBoard, but each call acts at the moment the tool
// made it (the server's line time), not at the moment the server got round to it. It also
// reads the instructions off the programming lines for whoever wants them.
class ServedBoard final : public SerialDevice {
 public:
  explicit ServedBoard(std::shared_ptr<sim::Board> board) : board_(std::move(board)) {}

  // The time the calls act at: `nowMs` (the server's line time), or ClockMs() while unset.
  void SetLineClock(std::function<double()> nowMs) { lineClock_ = std::move(nowMs); }
  double NowMs() const;
  // Receives each instruction the tool shifts into the chip, decoded, with the time of its
  // last bit; none while unset.
  void SetInstructionSink(std::function<void(double timeMs, const Instruction&)> sink) {
    onInstruction_ = std::move(sink);
  }

  LineSettings CurrentSettings() const override { return board_->settings; }
  bool ApplySettings(const LineSettings& s) override;
  void SetTimeouts(std::uint32_t c) override { board_->timeoutConstant = c; }
  void SendByte(std::uint8_t value) override { board_->SendByte(value, NowMs()); }
  int ReadByte() override { return board_->TakeByte(NowMs()); }  // never waits: see InputCount
  void Purge() override { board_->Purge(NowMs()); }
  std::uint32_t InputCount() override { return board_->InputCount(NowMs()); }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override { return board_->ReadCts(NowMs()); }
  double CtsHoldsUntilMs() override { return board_->CtsHoldsUntil(NowMs()); }
  void ExcuseOwnDelay(double ms) override { board_->ExcuseOwnDelay(ms, NowMs()); }

 private:
  void Observe(bool sckRising, double t = 0);

  std::shared_ptr<sim::Board> board_;
  std::function<double()> lineClock_;
  std::function<void(double, const Instruction&)> onInstruction_;
  InstructionDecoder decoder_;
  bool inContext_ = false;
};

}  // namespace quobin::board
