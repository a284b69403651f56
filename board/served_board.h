#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "board/instruction_decoder.h"
#include "link/adapter_model.h"
#include "link/simulated_lines.h"
#include "serial/serial_device.h"
#include "sim/sim_board.h"

namespace quobin::board {

// The board as the server sees it: like SimBoard, but each call acts at the moment the tool
// made it (the server's line time), not at the moment the server got round to it. It also
// reads the instructions off the programming lines for whoever wants them, and plays the part
// of the serial adapter between the tool and the board that the adapter plays on its own.
class ServedBoard final : public SerialDevice, public SimulatedLines {
 public:
  explicit ServedBoard(std::shared_ptr<sim::Board> board) : board_(std::move(board)) {}

  // The adapter between the tool and the board (native unless set), with the seed its drawn
  // figures come from. It takes part while a tool that models it holds the port (from
  // EngageAdapter(true) on): CTS reads then return the level of the adapter's last status
  // report where the model has them, and a faked break returns TXD to mark by itself.
  void SetAdapter(const adapter::Model& model, std::uint64_t seed);
  const adapter::Model& Adapter() const { return *model_; }
  std::uint64_t AdapterSeed() const { return seed_; }
  // At NowMs(): the first status report comes at a drawn moment within one period.
  void EngageAdapter(bool engaged);
  // Runs what the adapter does by itself up to `timeMs` (its status reports, the end of a
  // faked break). Every call of this device does it first; whoever moves the board on by
  // other means calls it before.
  void CatchUp(double timeMs);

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
  void SendByte(std::uint8_t value) override;
  int ReadByte() override;  // never waits: see InputCount
  void Purge() override;
  std::uint32_t InputCount() override;
  void SetDtr(bool on) override;
  void SetRts(bool on) override;
  void SetBreak(bool on) override;
  bool ReadCts() override;
  double CtsHoldsUntilMs() override;
  void ExcuseOwnDelay(double ms) override { board_->ExcuseOwnDelay(ms, NowMs()); }

 private:
  void Observe(bool sckRising, double t = 0);
  bool Reports() const { return engaged_ && model_->cts == adapter::CtsReport::kStatusReport; }

  std::shared_ptr<sim::Board> board_;
  std::function<double()> lineClock_;
  std::function<void(double, const Instruction&)> onInstruction_;
  InstructionDecoder decoder_;
  bool inContext_ = false;

  static constexpr double kNever = std::numeric_limits<double>::infinity();
  const adapter::Model* model_ = &adapter::NativeModel();
  std::uint64_t seed_ = 0;
  bool engaged_ = false;
  double nextReportMs_ = kNever;  // the adapter's next status report
  bool reportedCts_ = false;      // CTS as its last report gave it
  double fakedEndMs_ = kNever;    // a faked break's space ends then
};

}  // namespace quobin::board
