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
  ServedBoard(std::shared_ptr<sim::Board> board, const std::function<double()>& lineClock,
              const std::function<void(double, const std::string&)>& onInstruction)
      : board_(std::move(board)), lineClock_(lineClock), onInstruction_(onInstruction) {}

  LineSettings CurrentSettings() const override { return board_->settings; }
  bool ApplySettings(const LineSettings& s) override;
  void SetTimeouts(std::uint32_t c) override { board_->timeoutConstant = c; }
  void SendByte(std::uint8_t value) override { board_->SendByte(value, Now()); }
  int ReadByte() override { return board_->TakeByte(Now()); }  // never waits: see InputCount
  void Purge() override { board_->Purge(Now()); }
  std::uint32_t InputCount() override { return board_->InputCount(Now()); }
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override { return board_->ReadCts(Now()); }
  double CtsHoldsUntilMs() override { return board_->CtsHoldsUntil(Now()); }

 private:
  double Now() const;
  void Observe(bool sckRising, double t = 0);

  std::shared_ptr<sim::Board> board_;
  const std::function<double()>& lineClock_;
  const std::function<void(double, const std::string&)>& onInstruction_;
  InstructionDecoder decoder_;
  bool inContext_ = false;
};

}  // namespace quobin::board
