#include "board/command_noting.h"

namespace quobin::board {

void CommandNoting::Note(std::uint8_t byte, double t) {
  if (awaiting_ > 0) {
    --awaiting_;
    if (command_ != sim::FirmwareModel::kCmdCalibrate) {
      note_(t, "firmware command " + std::to_string(command_) + " value " + std::to_string(byte));
    }
    return;
  }
  command_ = byte;
  switch (byte) {
    case sim::FirmwareModel::kCmdSetPort:
    case sim::FirmwareModel::kCmdSetDirection:
    case sim::FirmwareModel::kCmdSetPwm:
      awaiting_ = 1;
      return;
    case sim::FirmwareModel::kCmdCalibrate:
      awaiting_ = sim::FirmwareModel::kCalibrationBytes;
      note_(t, "firmware command 255 (oscillator calibration)");
      return;
    case sim::FirmwareModel::kCmdStartPwm:
    case sim::FirmwareModel::kCmdReadPins:
    case sim::FirmwareModel::kCmdReadAdc2:
    case sim::FirmwareModel::kCmdReadAdc3:
    case sim::FirmwareModel::kCmdCaptureOne:
    case sim::FirmwareModel::kCmdCaptureTwo:
      note_(t, "firmware command " + std::to_string(byte));
      return;
    default:
      note_(t, "firmware ignores byte " + std::to_string(byte));
      return;
  }
}

}  // namespace quobin::board
