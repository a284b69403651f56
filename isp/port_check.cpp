#include "isp/port_check.h"

#include <algorithm>
#include <vector>

#include "isp/board_sequences.h"
#include "isp/exchange.h"
#include "isp/flash_result.h"
#include "isp/link.h"
#include "isp/profiles.h"
#include "isp/remedies.h"
#include "serial/clock.h"
#include "serial/port.h"

namespace quobin {

namespace {

// Timed calls of each kind: enough for a median and a worst that mean something, few enough
// for a second or so on an adapter whose call is a millisecond USB transfer.
constexpr int kTimedCalls = 300;

struct CallTimes {
  std::vector<double> ms;
  double Median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
  double Worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

template <typename Call>
void Time(const IspClock& clock, CallTimes& times, Call call) {
  const double before = clock.Ms();
  call();
  times.ms.push_back(clock.Ms() - before);
}

PortReport Judged(const PortTimes& times, double resetHoldMs) {
  PortReport r;
  r.times = times;
  r.resetHoldMs = resetHoldMs;
  r.fault = JudgePort(times, resetHoldMs);
  return r;
}

}  // namespace

PortCheck MeasurePort(double resetHoldMs) {
  return MeasurePort(ModulePortLink(), resetHoldMs);
}

PortCheck MeasurePort(const IspLink& link, double resetHoldMs) {
  const Port& port = link.port;
  // The board without supply, and DTR on between the timed changes: RES stays low, and the
  // break changes (SCK) reach no chip in programming context, so nothing is shifted in.
  port.SetRts(0);
  port.SetTxd(0);
  port.SetDtr(1);
  CallTimes dtr, brk, cts, lasted;
  PriorityRealtime();
  // First a break of kProbeBreakMs, as long as it really stays: from the set call to the
  // return of the clear call. A faked break makes every clear call wait about a quarter of a
  // second, so then the break changes are not timed one by one as well.
  for (int i = 0; i < kBreakProbes; ++i) {
    Time(link.clock, lasted, [&] {
      Time(link.clock, brk, [&] { port.SetTxd(1); });
      link.clock.Wait(kProbeBreakMs);
      port.SetTxd(0);
    });
    PauseAtSafePoint();
  }
  const bool breakFaked = lasted.Median() - kProbeBreakMs - brk.Median() > kBreakOverrunLimitMs;
  // Between the timed calls DTR is on, where an upload lets the platform pause the run (a
  // move to another processor, the kernel's real-time budget): the same here, so that the
  // times are those an upload's calls meet.
  for (int i = 0; i < kTimedCalls / 2; ++i) {
    Time(link.clock, dtr, [&] { port.SetDtr(0); });  // off only until the next call
    Time(link.clock, dtr, [&] { port.SetDtr(1); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls / 2 && !breakFaked; ++i) {
    Time(link.clock, brk, [&] { port.SetTxd(1); });
    Time(link.clock, brk, [&] { port.SetTxd(0); });
    PauseAtSafePoint();
  }
  for (int i = 0; i < kTimedCalls; ++i) {
    Time(link.clock, cts, [&] { port.ReadCts(); });
    PauseAtSafePoint();
  }
  PriorityNormal();
  // The lines as an upload leaves them: the board powered, running its program.
  port.SetTxd(0);
  port.SetDtr(0);
  port.SetRts(1);

  PortCheck c;
  c.typical = {dtr.Median(), brk.Median(), cts.Median()};
  c.worst = {dtr.Worst(), brk.Worst(), cts.Worst()};
  c.dtrCalls = static_cast<int>(dtr.ms.size());
  c.breakCalls = static_cast<int>(brk.ms.size());
  c.ctsCalls = static_cast<int>(cts.ms.size());
  c.breakAskedMs = kProbeBreakMs;
  c.breakLastedMs = lasted.Median();
  // What the run's break-off call would take beyond a call's time: what the break outlasted
  // the wait and its set call.
  const double overrun = std::max(0.0, c.breakLastedMs - kProbeBreakMs - c.typical.breakMs);
  // Programming Enable and the signature, which the run judges, go at kIspPhaseMs in every
  // profile; --fast reads CTS with DTR on.
  c.upload = Judged(PredictPortTimes(c.typical, kIspPhaseMs, BitWindow::ClockAndCts, overrun),
                    resetHoldMs);
  c.fast = Judged(PredictPortTimes(c.typical, kIspPhaseMs, BitWindow::Clock, overrun), resetHoldMs);
  c.clockFirst =
      Judged(PredictPortTimes(c.typical, kIspPhaseMs, BitWindow::Rise, overrun), resetHoldMs);
  const PortTimes worst = PredictPortTimes(c.worst, kIspPhaseMs, BitWindow::ClockAndCts, overrun);
  c.bitWorstMs = worst.bitDtrOffMs;
  c.pulseWorstMs = worst.pulseDtrOffMs;
  c.lineCallError = port.LineCallError();
  c.lineCallErrno = port.LineCallErrorNumber();
  c.ctsFromReports = c.typical.dtrMs >= kUsbRequestLeastMs &&
                     c.typical.ctsMs * kCallsPerStatusRead < c.typical.dtrMs;
  c.c1MicroFarad = C1ForStretchMicroFarad(std::max(c.fast.times.bitDtrOffMs, c.bitWorstMs));
  c.slowKilobyteMs = SlowUploadMs(c.typical, c.ctsFromReports, kFlashPages);
  return c;
}

double SlowUploadMs(const LineCallTimes& calls, bool ctsFromReports, int pages) {
  constexpr int kInstructionsPerPage = 2 * kPageWords + 1;  // the loads and the write
  constexpr int kEntryInstructions = 5;  // Programming Enable, the signature, the low fuse
  const int instructions = pages * (kInstructionsPerPage + 1) + kEntryInstructions;  // checks
  const double instructionMs =
      kSlowClockCallsPerInstruction * calls.breakMs + kSlowDataCallsPerInstruction * calls.dtrMs;
  // Each check's eight answer bits, and the entry's echo, signature and fuse.
  const int answerBits = (pages + kEntryInstructions) * kIspBitsPerByte;
  const double readMs = ctsFromReports ? kAssumedReportPeriodMs * kReportWaitShare : calls.ctsMs;
  const PulseTrains& t = kUploadTrains;
  const int pulses = t.settle + t.beforeEnable + t.afterEnable + t.closing;
  const double pulseMs = 2 * (kPulseHalfMs + calls.dtrMs);
  return instructions * instructionMs + answerBits * readMs + pulses * pulseMs +
         kRestartSupplyOffMs + kRestartBreakMs + kRestartSettleMs + kResetPulseGapMs +
         kHoldProbeMs + kChipEraseMs + pages * kPageWriteMs;
}

PortVerdict VerdictOf(const PortCheck& check, const platform::AdapterInfo& adapter) {
  if (!check.lineCallError.empty() || adapter.driver == kCtsAlwaysOnDriver)
    return PortVerdict::Cannot;
  if (check.upload.fault == PortFault::None && !check.ctsFromReports)
    return PortVerdict::CanProgram;
  if (check.upload.fault == PortFault::FakedBreak) return PortVerdict::Cannot;
  if (check.fast.fault == PortFault::None) return PortVerdict::SlowPort;
  if (check.clockFirst.fault == PortFault::None && !check.ctsFromReports)
    return PortVerdict::OnlyClockFirst;
  return PortVerdict::WithResHeld;
}

}  // namespace quobin
