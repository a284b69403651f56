// How the board wires the PC serial port's lines to the ATtiny13, as one fact for the tool that
// drives them (isp/), the simulated board that reads them (sim/, board/) and the line trace:
// - DTR drives RES low through driver 3 while it is on, and MOSI through driver 1, inverted:
//   DTR on is a 0 on MOSI, DTR off a 1 (and RES lets go about 1 ms after DTR goes off);
// - the break (TXD held at space) drives SCK through driver 2: the break on is SCK high;
// - CTS reads MISO: CTS on is a 1;
// - RTS is the board's supply.
#pragma once

namespace quobin {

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
constexpr bool ResHeldByDtr(bool dtrOn) {
  return dtrOn;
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
