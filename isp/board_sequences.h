// The line sequences of a run around its instructions: the DTR pulse trains that hold the chip
// in reset or wait out a write, the reset gap, and the board's restart through its supply.
#pragma once

#include "isp/port_timing.h"

namespace quobin {

inline constexpr double kPulseHalfMs = 0.2;  // DTR on, then off, this long each
// The board restart: supply off long enough to empty the board's capacitors, break set before
// the supply returns, then time for the supply to settle with RES held low by DTR.
inline constexpr double kRestartSupplyOffMs = 400;
inline constexpr double kRestartBreakMs = 10;
inline constexpr double kRestartSettleMs = 100;
// DTR stays off between the first two pulse trains: RES rises and falls again with SCK low,
// the positive reset pulse the data sheet asks for when SCK was not low at power-up.
inline constexpr double kResetPulseGapMs = 10;
// The reset gap: DTR left off (as the train before left it) for kResetPulseGapMs.
struct IspLink;
void ResetGap(const IspLink& link);
// The same on the module's port (ModulePortLink, isp/link.h); so are PulseDtr(count),
// PulseDtr(count, monitor) and RestartBoard() below.
void ResetGap();

// `count` DTR pulses (on 0.2 ms, off 0.2 ms); DTR is off afterwards. Each pulse recharges the
// reset node, so the chip stays in reset while a train runs; trains are the waits of the
// sequence.
void PulseDtr(int count);
// The same, reporting to `monitor` (when given) how long each pulse but the last kept DTR off:
// its off half and the DTR call of the next pulse. The last one's off time is the caller's.
void PulseDtr(int count, PortMonitor* monitor);
void PulseDtr(const IspLink& link, int count, PortMonitor* monitor = nullptr);

// Switches the board's supply off and on through RTS with the break held, DTR on from
// power-up so that the chip comes up in reset. Ends with the break released.
void RestartBoard();
void RestartBoard(const IspLink& link);

}  // namespace quobin
