#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/log_entry.h"
#include "sim/board_program.h"
#include "sim/firmware_model.h"

namespace quobin::board {

// Passes everything on to the interface firmware and notes each command it is given, as
// the firmware decodes them (chip/board_firmware.h says which take value bytes): a log entry
// of kind FirmwareCommand, FirmwareValue, FirmwareCalibration or FirmwareIgnored, with the
// command in `number` and a value byte in `value`; the time is the note's to set.
class CommandNoting final : public sim::BoardProgram {
 public:
  CommandNoting(std::shared_ptr<sim::FirmwareModel> firmware, std::function<void(LogEntry)> note)
      : firmware_(std::move(firmware)), note_(std::move(note)) {}

  void Start(double t) override {
    awaiting_ = 0;
    firmware_->Start(t);
  }
  void Stop(double t) override { firmware_->Stop(t); }
  void Receive(std::uint8_t byte, double t, std::vector<sim::TimedByte>& replies) override {
    Note(byte, t);
    firmware_->Receive(byte, t, replies);
  }
  void Advance(double t) override { firmware_->Advance(t); }
  std::uint8_t OutputLevels() const override { return firmware_->OutputLevels(); }
  std::uint8_t OutputDirections() const override { return firmware_->OutputDirections(); }

 private:
  void Note(std::uint8_t byte, double t);

  std::shared_ptr<sim::FirmwareModel> firmware_;
  std::function<void(LogEntry)> note_;
  int awaiting_ = 0;
  std::uint8_t command_ = 0;
};

}  // namespace quobin::board
