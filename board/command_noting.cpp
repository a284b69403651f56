#include "board/command_noting.h"

namespace quobin::sim {

void CommandNoting::Note(std::uint8_t byte, double t) {
  if (awaiting_ > 0) {
    --awaiting_;
    if (command_ != FirmwareModel::kCmdCalibrate) {
      note_(t, "firmware command " + std::to_string(command_) + " value " + std::to_string(byte));
    }
    return;
  }
  command_ = byte;
  switch (byte) {
    case FirmwareModel::kCmdSetPort:
    case FirmwareModel::kCmdSetDirection:
    case FirmwareModel::kCmdSetPwm:
      awaiting_ = 1;
      return;
    case FirmwareModel::kCmdCalibrate:
      awaiting_ = FirmwareModel::kCalibrationBytes;
      note_(t, "firmware command 255 (oscillator calibration)");
      return;
    case FirmwareModel::kCmdStartPwm:
    case FirmwareModel::kCmdReadPins:
    case FirmwareModel::kCmdReadAdc2:
    case FirmwareModel::kCmdReadAdc3:
    case FirmwareModel::kCmdCaptureOne:
    case FirmwareModel::kCmdCaptureTwo:
      note_(t, "firmware command " + std::to_string(byte));
      return;
    default:
      note_(t, "firmware ignores byte " + std::to_string(byte));
      return;
  }
}

}  // namespace quobin::sim
