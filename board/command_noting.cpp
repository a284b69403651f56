/*
 * Splits the byte stream into commands and their value bytes by a countdown: while awaiting_ is
 * above zero, a byte belongs to command_, otherwise it starts a new command.
 */
#include "board/command_noting.h"

#include "chip/board_firmware.h"

namespace quobin::board {

void CommandNoting::Note(std::uint8_t byte, double t) {
  LogEntry entry;
  entry.timeMs = t;
  if (awaiting_ > 0) {
    --awaiting_;
    if (command_ == kCmdCalibrate) return;  // the measuring bytes: noted as the command
    entry.kind = LogEntry::Kind::FirmwareValue;
    entry.number = command_;
    entry.value = byte;
    note_(entry);
    return;
  }
  command_ = byte;
  // Set before the byte is classified, so the early return below still leaves the count for the
  // value bytes to come; each of them then gets an entry of its own.
  awaiting_ = ValueBytesOf(byte);
  entry.number = byte;
  if (byte == kCmdCalibrate) {
    entry.kind = LogEntry::Kind::FirmwareCalibration;
  } else if (!IsFirmwareCommand(byte)) {
    entry.kind = LogEntry::Kind::FirmwareIgnored;
  } else if (awaiting_ == 0) {
    entry.kind = LogEntry::Kind::FirmwareCommand;
  } else {
    return;  // noted with its value
  }
  note_(entry);
}

}  // namespace quobin::board
