#include "board/command_noting.h"

#include "chip/board_firmware.h"

namespace quobin::board {

void CommandNoting::Note(std::uint8_t byte, double t) {
  if (awaiting_ > 0) {
    --awaiting_;
    if (command_ != kCmdCalibrate) {
      note_(t, "firmware command " + std::to_string(command_) + " value " + std::to_string(byte));
    }
    return;
  }
  command_ = byte;
  awaiting_ = ValueBytesOf(byte);
  if (byte == kCmdCalibrate) {
    note_(t, "firmware command 255 (oscillator calibration)");
  } else if (!IsFirmwareCommand(byte)) {
    note_(t, "firmware ignores byte " + std::to_string(byte));
  } else if (awaiting_ == 0) {
    note_(t, "firmware command " + std::to_string(byte));
  }
}

}  // namespace quobin::board
