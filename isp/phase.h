// The rule for the exchange's phase: longer than two cycles of the chip's clock.
#pragma once

namespace quobin {

// The chip's clock is ClockHzOfLowFuse (chip/attiny13.h). Two cycles of it in ms, the
// shortest SCK phase the chip takes (kSckCyclesPerPhase); a phase must be longer.
double TwoCyclesMs(double clockHz);
// Whether phases of `phaseMs` are longer than two cycles of a known clock.
bool PhaseAllowedAt(double phaseMs, double clockHz);
// The least phase the tool picks itself for a known clock, as a multiple of two cycles: as far
// over them as the window's 0.15 ms is over two cycles of the slowest clock the chip runs on
// (the 128 kHz oscillator divided by 8: 125 us), which leaves room for an oscillator that
// runs slow.
inline constexpr double kOverTwoCycles = 1.2;

}  // namespace quobin
