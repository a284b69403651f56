// quobin-flash --check-port: names the port's adapter, times its line calls and a 1 ms break,
// and says what an upload through it will do, by the rule the run itself judges a port by
// (JudgePort).
#pragma once

#include <string>

#include "app/flash/options.h"
#include "isp/isp.h"
#include "serial/platform.h"

namespace quobin::flash {

// What --check-port measured on the open port, and what the run's rule makes of it.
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
};

// Times the open port's calls, with the board's supply (RTS) left off and DTR off only for the
// moment of each timed change, and judges them for a board that holds RES `resetHoldMs`.
PortCheck MeasurePort(double resetHoldMs);

enum class PortVerdict { CanProgram, OnlyFast, OnlyClockFirst, Cannot };
// The verdict: the upload profile's judgement, then --fast's, then --clock-first's; a driver
// that reports CTS on whatever the line does (cdc_acm) cannot bring the chip's answers.
PortVerdict VerdictOf(const PortCheck& check, const platform::AdapterInfo& adapter);

// What the adapter is, in words.
std::string AdapterText(const platform::AdapterInfo& adapter);

// On the open port, with the board unpowered: the adapter, the times, the stretches they make
// and the verdict, on standard output. The exit status: kExitFailed when the port cannot
// program the board or refuses the line calls. Linux reads sysfs below `sysfsRoot`.
int CheckPort(const Options& o, const std::string& sysfsRoot = "/sys");

}  // namespace quobin::flash
