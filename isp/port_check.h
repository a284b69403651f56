// The port check: times the open port's line calls and a break, and says what an upload
// through it will do, by the rule the run itself judges a port by (JudgePort). quobin-flash
// --check-port and the window's "Anschluss prüfen" both use it; each says the verdict in its
// own words.
#pragma once

#include <string>

#include "isp/isp.h"
#include "serial/platform.h"

namespace quobin {

// The break asked for, and how often: as many as a run's rule needs to judge a kind (one
// faked break costs about a quarter of a second).
inline constexpr double kProbeBreakMs = 1.0;
inline constexpr int kBreakProbes = kJudgedSamples;
// The line calls of one bit: DTR to the data and back on, the break released and set, CTS.
inline constexpr int kDtrCallsPerBit = 2, kBreakCallsPerBit = 2, kCtsCallsPerBit = 1;
inline constexpr int kPhasesPerBit = 4;

// What the check measured on the open port, and what the run's rule makes of it.
struct PortCheck {
  LineCallTimes typical, worst;                    // medians and the slowest of each call kind
  int dtrCalls = 0, breakCalls = 0, ctsCalls = 0;  // how many were timed
  double breakAskedMs = 0;                         // the break asked for
  double breakLastedMs = 0;  // from the set call to the return of the clear call (median)
  // What a run would measure while it enters programming mode, and its judgement: the upload
  // profile (CTS read at the end of the clock phase), --fast (CTS read with DTR on) and
  // --clock-first (the data only around SCK's rise).
  PortReport upload, fast, clockFirst;
  // The slowest calls seen, in a 1 bit of the upload profile: a stop a run recovers from.
  double bitWorstMs = 0, pulseWorstMs = 0;
  // The system's reason when the device refused a line call meanwhile (a USB CDC device that
  // announces no break refuses it); empty when it took them all.
  std::string lineCallError;
  int lineCallErrno = 0;  // its system error number, 0 when the system gave none
};

// Times the open port's calls, with the board's supply (RTS) left off and DTR off only for the
// moment of each timed change, and judges them for a board that holds RES `resetHoldMs`.
PortCheck MeasurePort(double resetHoldMs);

enum class PortVerdict { CanProgram, OnlyFast, OnlyClockFirst, Cannot };
// The verdict: a refused line call, or a driver that reports CTS on whatever the line does
// (cdc_acm), cannot program the chip; else the upload profile's judgement, then --fast's, then
// --clock-first's.
PortVerdict VerdictOf(const PortCheck& check, const platform::AdapterInfo& adapter);

// The Linux driver that reports CTS on whatever the line does: the CDC status message has no
// CTS bit.
inline constexpr const char* kCtsAlwaysOnDriver = "cdc_acm";

}  // namespace quobin
