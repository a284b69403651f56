#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/board_program.h"
#include "sim/firmware_model.h"

namespace quobin::board {

// Passes everything on to the interface firmware and notes each command it is given, as
// the firmware decodes them: commands 16, 17 and 64 take the next byte as their value, 255
// the next twenty bytes as calibration.
class CommandNoting final : public sim::BoardProgram {
 public:
  CommandNoting(std::shared_ptr<sim::FirmwareModel> firmware,
                std::function<void(double, const std::string&)> note)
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
  std::function<void(double, const std::string&)> note_;
  int awaiting_ = 0;
  std::uint8_t command_ = 0;
};

}  // namespace quobin::board
