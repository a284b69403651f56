// The board's reset circuit: each time DTR is on it charges a 100 nF node whose stage holds
// the chip's RES pin low; once DTR stays off, the node discharges and RES is released after
// about a millisecond. DTR pulse trains therefore keep the chip in reset, and a bit of the
// byte exchange (DTR off at most 0.45 ms) never lets it go. A hand-wired link from RES to
// ground (the bootloader button's set-up) holds it low regardless.
#pragma once

#include <limits>

#include "chip/board_wiring.h"

namespace quobin::sim {

class ResetCircuit {
 public:
  // How long DTR must stay off before RES is released (the board's 100 nF node).
  static constexpr double kReleaseAfterDtrOffMs = kBoardResetHoldMs;
  // A board process on a busy machine may take a longer hold, so that a pause of the machine
  // shorter than it does not reset the chip (tests of the socket path use that).
  void SetReleaseAfterDtrOffMs(double ms) { releaseAfterMs_ = ms; }

  void SetDtr(bool on, double timeMs);
  // Leaves `ms` out of the DTR-off stretch under way at timeMs, while it still holds RES: time
  // a simulated board's own process took to answer the tool, which a board on a real port
  // never takes (see Board::ExcuseOwnDelay).
  void ExcuseDtrOff(double ms, double timeMs);
  void SetHeldToGround(bool held) { heldToGround_ = held; }

  // RES low at timeMs (times never go back).
  bool ResLow(double timeMs) const;
  // When the DTR hold ends, for a RES that only DTR keeps low now; +infinity while DTR is on
  // or the pin is held to ground.
  double ReleaseTime() const;

 private:
  bool dtr_ = false;
  bool heldToGround_ = false;
  double releaseAfterMs_ = kReleaseAfterDtrOffMs;
  double dtrOffSinceMs_ = -std::numeric_limits<double>::infinity();
};

}  // namespace quobin::sim
