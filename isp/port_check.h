// The port check: times the open port's line calls and a break, and says what an upload
// through it will do, by the rule the run itself judges a port by (JudgePort). quobin-flash
// --check-port and the window's "Anschluss prüfen" both use it; each says the verdict in its
// own words.
#pragma once

#include <string>

#include "isp/flash_result.h"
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
  // CTS comes from the adapter's status reports: a CTS reading takes under a tenth of a DTR
  // change that is a USB request. A run then reads CTS fresh (see CtsReports).
  bool ctsFromReports = false;
  // With RES held (a wire to GND, or a C1 of at least `c1MicroFarad`): the slow-port profile's
  // 1 bit at the entry's phases, and the time a 1 KB upload through it takes, about.
  double c1MicroFarad = 0;
  double slowKilobyteMs = 0;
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
// The same through `link`'s port and clock; the one above uses ModulePortLink (isp/link.h).
struct IspLink;
PortCheck MeasurePort(const IspLink& link, double resetHoldMs);

// CanProgram: as it is. SlowPort: as it is, a run taking the slow-port profile by itself (its
// 1 bit at the entry is --fast's: three phases, SCK's two calls and DTR's). OnlyClockFirst:
// only with --clock-first. WithResHeld: only with RES held at GND or a larger C1. Cannot: not
// at all.
enum class PortVerdict { CanProgram, SlowPort, OnlyClockFirst, WithResHeld, Cannot };
// The verdict: a refused line call, a driver that reports CTS on whatever the line does
// (cdc_acm), or a faked break cannot program the chip; else the upload profile's judgement,
// then the slow-port profile's, then --clock-first's, and a port too slow for all of them
// programs a board whose RES is held.
PortVerdict VerdictOf(const PortCheck& check, const platform::AdapterInfo& adapter);

// The Linux driver that reports CTS on whatever the line does: the CDC status message has no
// CTS bit.
inline constexpr const char* kCtsAlwaysOnDriver = "cdc_acm";

// The line calls of one instruction in the slow-port profile: SCK's 64 edges, and DTR where the
// data changes, 9 on average over the 32 pages of a full program (measured on the fullflash
// test program) and its checks.
inline constexpr int kSlowClockCallsPerInstruction = 64;
inline constexpr double kSlowDataCallsPerInstruction = 9;
// Of a status report period, a fresh CTS reading waits half on average.
inline constexpr double kReportWaitShare = 0.5;
// The report period a port check assumes, which only a run measures (the models' 4 ms).
inline constexpr double kAssumedReportPeriodMs = 4;
// The time of an upload of `pages` pages with the slow-port profile through calls of `calls`.
double SlowUploadMs(const LineCallTimes& calls, bool ctsFromReports, int pages);

}  // namespace quobin
