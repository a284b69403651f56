// The one-byte commands of the board's interface firmware, as the service panels send them over
// the port's data lines (ui/), the simulated firmware answers them (sim/) and the board program's
// log names them (board/). Some take value bytes after them; 32, 56, 57, 100 and 101 are
// answered with reply bytes. The firmware ignores bytes it does not know.
#pragma once

#include <cstdint>

namespace quobin {

inline constexpr std::uint8_t kCmdSetPort = 16;       // then PORTB bits 0, 3, 4
inline constexpr std::uint8_t kCmdSetDirection = 17;  // then DDRB bits 0, 3, 4
inline constexpr std::uint8_t kCmdStartPwm = 18;      // PWM on PB0
inline constexpr std::uint8_t kCmdReadPins = 32;      // reply: 1 byte, the pin levels
inline constexpr std::uint8_t kCmdReadAdc2 = 56;      // reply: ADC2, high byte then low byte
inline constexpr std::uint8_t kCmdReadAdc3 = 57;      // reply: ADC3, high byte then low byte
inline constexpr std::uint8_t kCmdSetPwm = 64;        // then the PWM value 0 to 255
inline constexpr std::uint8_t kCmdCaptureOne = 100;   // reply: 61 samples of one channel
inline constexpr std::uint8_t kCmdCaptureTwo = 101;   // reply: 62 bytes, channels A and B by turns
inline constexpr std::uint8_t kCmdCalibrate = 255;    // then kCalibrationMeasureBytes bytes of 0

// The oscillator calibration's measuring bytes: a 0 byte holds the line low for its start bit
// and all eight data bits, the longest low phase one character gives the firmware to time.
// (Not the chip's own kOscillatorCalibrationBytes, which the factory wrote.)
inline constexpr std::uint8_t kCalibrationMeasureByte = 0;
inline constexpr int kCalibrationMeasureBytes = 20;

// How many value bytes follow a command byte before the next command: 0 for the commands that
// take none and for bytes that are no command.
constexpr int ValueBytesOf(std::uint8_t command) {
  switch (command) {
    case kCmdSetPort:
    case kCmdSetDirection:
    case kCmdSetPwm:
      return 1;
    case kCmdCalibrate:
      return kCalibrationMeasureBytes;
    default:
      return 0;
  }
}

// Whether a byte is one of the firmware's commands.
constexpr bool IsFirmwareCommand(std::uint8_t byte) {
  switch (byte) {
    case kCmdSetPort:
    case kCmdSetDirection:
    case kCmdStartPwm:
    case kCmdReadPins:
    case kCmdReadAdc2:
    case kCmdReadAdc3:
    case kCmdSetPwm:
    case kCmdCaptureOne:
    case kCmdCaptureTwo:
    case kCmdCalibrate:
      return true;
    default:
      return false;
  }
}

// The three pins of port B that commands 16 and 17 reach, as bits of their value byte.
inline constexpr std::uint8_t kPin0Bit = 1 << 0;
inline constexpr std::uint8_t kPin3Bit = 1 << 3;
inline constexpr std::uint8_t kPin4Bit = 1 << 4;
inline constexpr std::uint8_t kUserPins = kPin0Bit | kPin3Bit | kPin4Bit;

// Reply lengths of the two captures: 61 samples of channel A, or 31 of each channel by turns.
inline constexpr int kOneChannelSamples = 61;
inline constexpr int kTwoChannelSamples = 31;
inline constexpr int kTwoChannelBytes = 2 * kTwoChannelSamples;

}  // namespace quobin
