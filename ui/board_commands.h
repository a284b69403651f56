// The one-byte commands of the board's interface firmware, as the service panels send them
// over the port's data lines. Some take one value byte after them; 32, 56, 57, 100 and 101
// are answered with reply bytes. The board ignores bytes it does not know.
#pragma once

#include <cstdint>

namespace quobin {

inline constexpr std::int32_t kCmdSetPort = 16;       // then PORTB bits 0, 3, 4
inline constexpr std::int32_t kCmdSetDirection = 17;  // then DDRB bits 0, 3, 4
inline constexpr std::int32_t kCmdStartPwm = 18;      // PWM on PB0
inline constexpr std::int32_t kCmdReadPins = 32;      // reply: 1 byte, the pin levels
inline constexpr std::int32_t kCmdReadAdc2 = 56;      // reply: ADC2, high byte then low byte
inline constexpr std::int32_t kCmdReadAdc3 = 57;      // reply: ADC3, high byte then low byte
inline constexpr std::int32_t kCmdSetPwm = 64;        // then the PWM value 0 to 255
inline constexpr std::int32_t kCmdCaptureOne = 100;   // reply: 61 samples of one channel
inline constexpr std::int32_t kCmdCaptureTwo = 101;   // reply: 62 bytes, channels A and B by turns
inline constexpr std::int32_t kCmdCalibrate = 255;    // then kCalibrationBytes bytes of 0

// The calibration's measuring bytes: a 0 byte holds the line low for its start bit and all
// eight data bits, the longest low phase one character gives the firmware to time.
inline constexpr std::int32_t kCalibrationByte = 0;
inline constexpr int kCalibrationBytes = 20;

// The three pins of port B that commands 16 and 17 reach, as bits of their value byte.
inline constexpr std::int32_t kPin0Bit = 1 << 0;
inline constexpr std::int32_t kPin3Bit = 1 << 3;
inline constexpr std::int32_t kPin4Bit = 1 << 4;

// Reply lengths of the two captures.
inline constexpr int kOneChannelSamples = 61;
inline constexpr int kTwoChannelBytes = 62;

}  // namespace quobin
