// How the board wires the PC serial port's lines to the ATtiny13, as one fact for the tool that
// drives them (isp/), the simulated board that reads them (sim/, board/) and the line trace:
// - DTR drives RES low through driver 3 while it is on, and MOSI through driver 1, inverted:
//   DTR on is a 0 on MOSI, DTR off a 1 (and RES lets go about 1 ms after DTR goes off);
// - the break (TXD held at space) drives SCK through driver 2: the break on is SCK high;
// - CTS reads MISO: CTS on is a 1;
// - RTS is the board's supply.
#pragma once

#include <cstdint>
#include <string_view>

namespace quobin {

// The board's reset node (C1, 100 nF) lets RES rise about this long after DTR goes off. A board
// with other parts holds longer or shorter: the tool (quobin-flash --reset-hold) and the
// simulated board (quobin-board --reset-hold) take a hold from a node a tenth of the real
// board's to one that a large capacitor keeps charged for 100 ms (such a board stays in reset
// through the tool's 10 ms gap between its reset trains, which the tool must then be told).
inline constexpr double kBoardResetHoldMs = 1.0;
inline constexpr double kShortestResetHoldMs = 0.1;
inline constexpr double kLongestResetHoldMs = 100.0;

// The board firmware's software UART, and so every program's port: 9600 baud, no parity,
// 8 data bits, 1 stop bit. The port's settings string carries them as "9600,N,8,1": the baud
// rate's text, then the framing's.
inline constexpr long kBoardBaud = 9600;
inline constexpr char kBoardParity = 'N';
inline constexpr int kBoardDataBits = 8;
inline constexpr int kBoardStopBits = 1;
inline constexpr std::string_view kBoardBaudText = "9600";
inline constexpr std::string_view kBoardFramingText = ",N,8,1";
// One character on the board's line: a start bit, the data bits and the stop bit.
inline constexpr int kBoardBitsPerByte = 1 + kBoardDataBits + kBoardStopBits;

// The board's supply (RTS on): 5 V, the chip's VCC and its ADC's reference.
inline constexpr double kBoardSupplyVolts = 5.0;
inline constexpr std::uint32_t kBoardSupplyMillivolts = 5000;
static_assert(kBoardSupplyMillivolts == kBoardSupplyVolts * 1000);

// The chip's pins PB0 to PB4 reach the board (PB5 is the reset pin). The push-buttons S1 on
// PB0 and S2 on PB2 pull their pin to ground against the board's 10k pull-ups.
inline constexpr int kBoardPinCount = 5;  // PB0..PB4
inline constexpr std::uint8_t kBoardPinMask = (1 << kBoardPinCount) - 1;
inline constexpr int kBoardS1Pin = 0;  // PB0
inline constexpr int kBoardS2Pin = 2;  // PB2

namespace board_wiring_check {
constexpr long DecimalOf(std::string_view text) {
  long value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}
static_assert(DecimalOf(kBoardBaudText) == kBoardBaud);
static_assert(kBoardFramingText[1] == kBoardParity);
static_assert(kBoardFramingText[3] - '0' == kBoardDataBits);
static_assert(kBoardFramingText[5] - '0' == kBoardStopBits);
}  // namespace board_wiring_check

// Each of the four phases of a bit of the window's exchange (data set-up, clock, clock back,
// recovery) lasts at least this long, so a bit takes at least 0.6 ms and a byte 4.8 ms; its
// 1 bits keep DTR off 0.45 ms, well inside the reset node's millisecond. The tool's exchange
// (isp/) and the FTDI bit-bang device's rates (serial/) both start from it.
inline constexpr double kUsPerMs = 1000.0;
inline constexpr int kIspPhaseUs = 150;
inline constexpr double kIspPhaseMs = kIspPhaseUs / kUsPerMs;

constexpr bool MosiOfDtr(bool dtrOn) {
  return !dtrOn;
}
constexpr bool DtrForMosi(bool mosi) {
  return !mosi;
}
constexpr bool SckOfBreak(bool breakOn) {
  return breakOn;
}
constexpr bool BreakForSck(bool sckHigh) {
  return sckHigh;
}
constexpr bool MisoOfCts(bool ctsOn) {
  return ctsOn;
}
constexpr bool CtsOfMiso(bool miso) {
  return miso;
}
constexpr bool SupplyOfRts(bool rtsOn) {
  return rtsOn;
}

}  // namespace quobin
