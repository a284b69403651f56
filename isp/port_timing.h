// What the port's own line calls do to the board's reset node: the stretches of DTR off that a
// run measures while it enters programming mode (or that --check-port predicts from timed
// calls), and the one rule that judges them. A run and quobin-flash --check-port both decide by
// JudgePort, so the check's verdict is what an upload then does.
#pragma once

#include <vector>

#include "chip/board_wiring.h"  // the board's reset hold and the range quobin-flash takes

namespace quobin {

// A break that outlasts what was asked by this much is no call time: Linux's ch341 driver,
// for CH34x parts whose break it cannot set, sends a NUL at 46 baud instead (the line at space
// about 196 ms, back at mark by itself) and its break-off call returns about 239 ms after the
// break began. A line call on a USB adapter takes about 1 ms, a stop of a virtual machine's
// processor 1 to 5 ms: both stay far below.
inline constexpr double kBreakOverrunLimitMs = 20;

// Samples of a kind the rule needs before it judges that kind: Programming Enable holds eight
// 1 bits (0xAC, 0x53), a reset train hundreds of pulses. The rule takes medians, so a stop of
// the machine in one or two of them does not make a port slow.
inline constexpr int kJudgedSamples = 8;

// A line call that is a USB request takes at least this long (a high-speed one about 0.15 ms);
// a CTS read that takes under a tenth of the port's DTR call is answered from the driver's last
// status report, not a request (Linux's pl2303 and ch341).
inline constexpr double kUsbRequestLeastMs = 0.1;
inline constexpr double kCallsPerStatusRead = 10;

enum class PortFault {
  None,
  FakedBreak,  // a break lasted far longer than asked: SCK cannot be clocked
  TooSlow,     // a 1 bit or a pulse keeps DTR off as long as the board holds RES, or longer
  // A bit-bang chip's sample may stretch (the FT232R's erratum) so far that a 1 bit or a
  // pulse would keep DTR off as long as the board holds RES (PortReport::stretchMs)
  SampleStretch,
};

// A port's typical figures (medians), in milliseconds; negative where not seen (or seen fewer
// than kJudgedSamples times).
struct PortTimes {
  // A 1 bit: from the return of the call that turns DTR off to the return of the one that
  // turns it on again, and of that, what each line call made within took.
  double bitDtrOffMs = -1;
  double bitCallMs = -1;
  // A pulse of a reset train: its off half and the DTR call that ends it, and that call.
  double pulseDtrOffMs = -1;
  double pulseCallMs = -1;
  // How much longer than asked the break stayed on (the break-off call's own time in a run).
  double breakOverrunMs = -1;
};

// The rule: a faked break first (it spoils every stretch after it), then a 1 bit or a pulse
// that keeps DTR off at least `resetHoldMs`.
PortFault JudgePort(const PortTimes& times, double resetHoldMs);

// Typical times of one line call of each kind, as --check-port times them.
struct LineCallTimes {
  double dtrMs = 0;
  double breakMs = 0;
  double ctsMs = 0;
};

// What a 1 bit's DTR-off stretch holds, by the exchange's order of line calls (BitOrder and
// CtsSample in isp/exchange.h).
enum class BitWindow {
  ClockAndCts,  // the window's order: three phases, the break off and on, CTS, the DTR call
  Clock,        // CTS read after DTR is back on (--fast): three phases, three calls
  Rise,         // SCK falls first (--clock-first): two phases, the rise and the DTR call
};
int DataWindowPhases(BitWindow window);
int CallsInBitWindow(BitWindow window);

// The figures a run would measure on a port with these call times, with bit phases of
// `phaseMs` and 1 bits shaped as `window`; the break's overrun as given.
PortTimes PredictPortTimes(const LineCallTimes& calls, double phaseMs, BitWindow window,
                           double breakOverrunMs);

// What a run saw of the port while it entered programming mode, for its judgement and its
// cause text. The exchange and the pulse trains report to it when given one.
class PortMonitor {
 public:
  void Clear();
  // A 1 bit kept DTR off `ms`, of which `waitsMs` were the exchange's own waits and the rest
  // went in `calls` line calls.
  void BitDtrOff(double ms, double waitsMs, int calls);
  // A pulse kept DTR off `ms`, of which `waitMs` was its off half.
  void PulseDtrOff(double ms, double waitMs);
  // The break-off call took `ms`.
  void BreakOffCall(double ms);
  // A CTS reading of Programming Enable.
  void Cts(bool on);

  PortTimes Typical() const;
  // The longest DTR-off stretch of a 1 bit since Clear (0: none).
  double LongestBit() const;
  // Whether CTS read both levels since Clear, and the level of the last reading.
  bool CtsMoved() const { return ctsOn_ > 0 && ctsOff_ > 0; }
  bool LastCts() const { return lastCts_; }

 private:
  std::vector<double> bits_, bitCalls_, pulses_, pulseCalls_, breakCalls_;
  int ctsOn_ = 0, ctsOff_ = 0;
  bool lastCts_ = false;
};

}  // namespace quobin
