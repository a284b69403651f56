// How the board wires the PC serial port's lines to the ATtiny13, as one fact for the tool that
// drives them (isp/), the simulated board that reads them (sim/, board/) and the line trace:
// - DTR drives RES low through driver 3 while it is on, and MOSI through driver 1, inverted:
//   DTR on is a 0 on MOSI, DTR off a 1 (and RES lets go about 1 ms after DTR goes off);
// - the break (TXD held at space) drives SCK through driver 2: the break on is SCK high;
// - CTS reads MISO: CTS on is a 1;
// - RTS is the board's supply.
#pragma once

namespace quobin {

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
