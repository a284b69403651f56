#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "hex/hex_image.h"
#include "isp/board_pins.h"
#include "isp/exchange.h"
#include "isp/image_pages.h"
#include "isp/instructions.h"
#include "isp/phase.h"
#include "serial/clock.h"
#include "serial/line_sequence.h"
#include "serial/port.h"

namespace quobin {

std::int32_t IspResponse = 0;

void CtsReports::ChangeSeen(double lagMs) {
  ++changes;
  longestLagMs = std::max(longestLagMs, lagMs);
  if (changes >= kJudgedSamples)
    periodMs = (std::ceil(longestLagMs / kUsbFrameMs) + 1) * kUsbFrameMs;
}

void IspTransferByte(std::int32_t value) {
  IspResponse = IspTransferByte(value, IspTiming{});
}

namespace {

// The exchange in BitOrder::ClockFirst (see there).
std::int32_t TransferClockFirst(std::int32_t value, const IspTiming& timing) {
  const double phaseMs = timing.phaseMs;
  PortMonitor* const monitor = timing.monitor;
  const auto now = [monitor] { return monitor != nullptr ? ClockMs() : 0.0; };
  std::int32_t response = 0;
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    const bool one = (value & mask) != 0;
    const double clockAsked = now();
    SetSck(false);  // the chip puts its next bit on MISO
    if (monitor != nullptr) monitor->BreakOffCall(ClockMs() - clockAsked);
    WaitMs(phaseMs);  // SCK low, DTR on: RES held
    SetMosi(one);
    const double dataSet = now();
    WaitMs(phaseMs);  // set-up before the rise
    response *= 2;
    SetSck(true);     // the chip samples MOSI
    WaitMs(phaseMs);  // hold after the rise
    HoldReset();
    if (monitor != nullptr && one) {
      monitor->BitDtrOff(ClockMs() - dataSet, DataWindowPhases(BitWindow::Rise) * phaseMs,
                         CallsInBitWindow(BitWindow::Rise));
    }
    const bool on = ReadMiso();  // MISO holds until SCK falls
    if (monitor != nullptr) monitor->Cts(on);
    if (on) response += 1;
    // DTR on and the break on: the safe point, as in the window's order.
    PauseAtSafePoint();
    WaitMs(phaseMs);
  }
  return response;
}

}  // namespace

std::int32_t IspTransferByte(std::int32_t value, const IspTiming& timing) {
  if (timing.order == BitOrder::ClockFirst) return TransferClockFirst(value, timing);
  const double phaseMs = timing.phaseMs;
  const bool endOfClock = timing.sample == CtsSample::EndOfClock;
  PortMonitor* const monitor = timing.monitor;
  std::int32_t response = 0;
  const auto sample = [monitor, &response] {
    const bool on = ReadMiso();
    if (monitor != nullptr) monitor->Cts(on);
    if (on) response += 1;
  };
  for (std::int32_t mask = 0x80; mask != 0; mask /= 2) {
    const bool one = (value & mask) != 0;
    SetMosi(one);
    const WaitSpan setUp = WaitMsSpan(phaseMs);
    response *= 2;
    SetSck(false);  // the chip puts its next bit on MISO
    const WaitSpan clock = WaitMsSpan(phaseMs);
    if (endOfClock) sample();
    SetSck(true);  // the chip samples MOSI
    WaitMs(phaseMs);
    HoldReset();
    // With CTS read after DTR is back on, its reading is no part of the DTR-off stretch: the
    // clock is read once more, for a monitor only.
    const double dtrBack = monitor != nullptr && one && !endOfClock ? ClockMs() : 0;
    if (!endOfClock) sample();  // MISO holds until SCK falls
    // DTR on and the break on: RES is held and SCK stands still, so here, and only here, the
    // platform may pause the run (to move it to another processor or keep inside the
    // kernel's real-time budget); the recovery phase's wait follows in full.
    PauseAtSafePoint();
    const WaitSpan recovery = WaitMsSpan(phaseMs);
    if (monitor != nullptr) {
      // The waits' own clock readings time the calls between them. A pause at the safe point
      // (rare, a few milliseconds) lengthens one stretch; the monitor judges by medians.
      monitor->BreakOffCall(clock.startMs - setUp.endMs);
      if (one) {
        const BitWindow window = endOfClock ? BitWindow::ClockAndCts : BitWindow::Clock;
        const double back = endOfClock ? recovery.startMs : dtrBack;
        monitor->BitDtrOff(back - setUp.startMs, DataWindowPhases(window) * phaseMs,
                           CallsInBitWindow(window));
      }
    }
  }
  return response;
}

IspInstruction ProgrammingEnableInstruction() {
  return {kIspEnableOrErase, kIspEnableSecond, 0, 0};
}

IspInstruction ChipEraseInstruction() {
  return {kIspEnableOrErase, kIspEraseSecond, 0, 0};
}

IspInstruction LoadPageLowInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageLow, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction LoadPageHighInstruction(int word, std::uint8_t value) {
  return {kIspLoadPageHigh, 0, static_cast<std::uint8_t>(word), value};
}

IspInstruction WritePageInstruction(int page) {
  return {kIspWritePage, static_cast<std::uint8_t>(page / 16),
          static_cast<std::uint8_t>((page % 16) * 16), 0};
}

IspInstruction ReadSignatureInstruction(int index) {
  return {kIspReadSignature, 0, static_cast<std::uint8_t>(index), 0};
}

IspInstruction ReadProgramInstruction(int byteAddress) {
  const int word = byteAddress / 2;
  return {(byteAddress & 1) != 0 ? kIspReadProgramHigh : kIspReadProgramLow,
          static_cast<std::uint8_t>((word >> 8) & kIspAddressBit8Mask),
          static_cast<std::uint8_t>(word & 0xFF), 0};
}

IspInstruction PollReadyInstruction() {
  return {kIspPollReady, 0, 0, 0};
}

IspInstruction ReadLowFuseInstruction() {
  return {kIspReadLowFuse, 0, 0, 0};
}

IspInstruction WriteEepromInstruction(int address, std::uint8_t value) {
  return {kIspWriteEeprom, 0, static_cast<std::uint8_t>(address & kIspEepromAddressMask), value};
}

IspInstruction ReadEepromInstruction(int address) {
  return {kIspReadEeprom, 0, static_cast<std::uint8_t>(address & kIspEepromAddressMask), 0};
}

double TwoCyclesMs(double clockHz) {
  constexpr double kMsPerSecond = 1000.0;
  return kSckCyclesPerPhase * kMsPerSecond / clockHz;
}

bool PhaseAllowedAt(double phaseMs, double clockHz) {
  return clockHz > 0 && phaseMs > TwoCyclesMs(clockHz);
}

int PageCount(std::uint16_t imageTop) {
  return imageTop == 0 ? 0 : imageTop / kPageBytes + 1;
}

namespace {

using Answers = std::array<std::uint8_t, kIspFrameBytes>;

// Waits until `phaseMs` after `fromMs`; no call of the clock beyond the wait's own.
void WaitPhaseFrom(double fromMs, double phaseMs) {
  const double left = fromMs + phaseMs - ClockMs();
  if (left > 0) WaitMs(left);
}

// A line call, timed: returns when it came back; `slowest` keeps the longest seen.
template <typename Call>
double Timed(Call call, double& slowest) {
  const double before = ClockMs();
  call();
  const double after = ClockMs();
  slowest = std::max(slowest, after - before);
  return after;
}

// MISO as a status report newer than the SCK fall that returned at `fallMs` gives it (see
// CtsReports): the level read now, unless a change comes within the period after the fall.
bool FreshMiso(double fallMs, CtsReports& reports) {
  const bool held = ReadMiso();
  const double until = fallMs + reports.periodMs;
  for (double now = ClockMs(); now < until; now = ClockMs()) {
    const bool level = ReadMiso();
    if (level != held) {
      reports.ChangeSeen(now - fallMs);
      return level;
    }
  }
  return ReadMiso();
}

// The slow-port exchange of one instruction (see SlowPortExchange); bytes whose bit in
// `answerBytes` is set are shifted in from CTS, the others read 0.
Answers SlowInstruction(const IspInstruction& instruction, const IspTiming& timing,
                        unsigned answerBytes) {
  const SlowPortExchange& slow = *timing.slow;
  const double phaseMs = timing.phaseMs;
  PortMonitor* const monitor = timing.monitor;
  Answers answers{};
  bool dtrOff = false;  // every instruction starts with DTR on and the break on
  double offSince = 0, offWaits = 0, slowest = 0;
  int offCalls = 0;
  const auto dtrOn = [&] {
    const double back = Timed([] { HoldReset(); }, slowest);
    ++offCalls;
    if (monitor != nullptr) monitor->BitDtrOff(back - offSince, offWaits, offCalls);
    dtrOff = false;
    return back;
  };
  // Whether DTR may stay off through `calls` more calls and `waitMs` more: the stretch, with
  // the call that ends it, stays within what RES was seen to survive.
  const auto mayStayOff = [&](int calls, double waitMs) {
    return ClockMs() - offSince + (calls + 1) * slowest + waitMs <= slow.dtrOffLimitMs;
  };
  PortMarkFrame(1);
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    const bool read = (answerBytes & (1u << i)) != 0;
    int value = 0;
    for (int mask = 0x80; mask != 0; mask /= 2) {
      const bool one = (instruction[i] & mask) != 0;
      double changed = -1;  // the return of this bit's DTR call, if any
      if (dtrOff && (!one || !mayStayOff(2, 2 * phaseMs))) changed = dtrOn();
      if (one && !dtrOff) {
        if (changed >= 0) WaitPhaseFrom(changed, phaseMs);
        changed = offSince = Timed([] { SetMosi(true); }, slowest);
        offWaits = 0;
        offCalls = 0;
        dtrOff = true;
      }
      if (changed >= 0) {
        WaitPhaseFrom(changed, phaseMs);  // set-up before the rise
        if (dtrOff) offWaits += phaseMs;
      }
      const double fallAsked = ClockMs();
      const double fall = Timed([] { SetSck(false); }, slowest);  // MISO to the next bit
      if (monitor != nullptr) monitor->BreakOffCall(fall - fallAsked);
      WaitPhaseFrom(fall, phaseMs);
      const double rise = Timed([] { SetSck(true); }, slowest);  // the chip samples MOSI
      WaitPhaseFrom(rise, phaseMs);  // hold after the rise
      if (dtrOff) {
        offCalls += 2;
        offWaits += 2 * phaseMs;
      }
      value *= 2;
      if (read) {
        // MISO holds until SCK falls. A reading that may take a report period is made with
        // DTR on, as is one that would stretch DTR off past what RES was seen to survive.
        const double readMs = slow.reports != nullptr ? slow.reports->periodMs : slowest;
        if (dtrOff && (slow.reports != nullptr || !mayStayOff(1, readMs))) {
          WaitPhaseFrom(dtrOn(), phaseMs);
        }
        const bool on = slow.reports != nullptr ? FreshMiso(fall, *slow.reports) : ReadMiso();
        if (dtrOff) ++offCalls;
        if (monitor != nullptr) monitor->Cts(on);
        if (on) value += 1;
      }
      // DTR on and SCK high: RES held and the clock still, where the platform may pause the
      // run (a page's loads take seconds through a slow port, more than its real-time budget).
      if (!dtrOff) PauseAtSafePoint();
    }
    answers[i] = static_cast<std::uint8_t>(value);
    // A faked break takes a quarter of a second a bit: the run does not wait out the rest.
    if (monitor != nullptr && JudgePort(monitor->Typical(), kLongestResetHoldMs) ==
                                  PortFault::FakedBreak)
      break;
  }
  if (dtrOff) dtrOn();
  PortMarkFrame(0);
  return answers;
}

// Whether the slow-port exchange sends the instruction (a device that plays whole runs of
// line states times them itself).
bool SlowExchange(const IspTiming& timing) {
  return timing.slow != nullptr && PortSequencer() == nullptr;
}

// The line states of one byte in the exchange's order (see IspTransferByte), each phase a step
// of at least timing.phaseMs, appended to `steps`; `lines` follows them. With `read`, each bit's
// CTS reading is marked where the line-call exchange takes it, or, with CtsSample::DtrOn, at the
// end of the bit, where SCK is still high and MISO still holds the bit. `next` is the byte sent
// after this one in the instruction, none for its last byte.
void AppendByteSteps(std::uint8_t value, const IspTiming& timing, bool read,
                     std::optional<std::uint8_t> next, LineState& lines,
                     std::vector<LineStep>& steps) {
  const auto phase = [&](bool readCts) { steps.push_back({lines, timing.phaseMs, readCts}); };
  const bool clockFirst = timing.order == BitOrder::ClockFirst;
  const bool endOfClock = !clockFirst && timing.sample == CtsSample::EndOfClock;
  for (int mask = 0x80; mask != 0; mask /= 2) {
    const bool one = (value & mask) != 0;
    if (!clockFirst && !endOfClock) {
      // CTS read with DTR on: the chip samples MOSI at SCK's rise and moves MISO at its fall,
      // so MOSI may change in the very sample in which SCK falls; only line calls, which
      // cannot change two lines at once, need a set-up phase of its own. A bit is then SCK
      // low for a phase with the data on DTR, and SCK high for a phase, which also holds the
      // data after the rise. DTR comes back on in a recovery phase of its own only where a 1
      // bit is followed by another 1 bit or ends the instruction; before a 0 bit it comes
      // back in that bit's first phase. So a 1 bit keeps DTR off for two phases, and the
      // instruction ends with DTR on.
      const bool lastBit = mask == 1 && !next;
      const bool nextOne = mask > 1 ? (value & (mask / 2)) != 0 : next && (*next & 0x80) != 0;
      lines.dtr = DtrForMosi(one);
      lines.brk = BreakForSck(false);
      phase(false);
      lines.brk = BreakForSck(true);  // the chip samples MOSI; hold after the rise
      if (!one || !(nextOne || lastBit)) {
        phase(read);  // MISO holds until SCK falls in the next bit's first phase
        continue;
      }
      phase(false);
      lines.dtr = true;  // DTR on: RES held, MISO holds until SCK falls
      phase(read);
      continue;
    }
    if (clockFirst) {
      lines.brk = BreakForSck(false);  // SCK low, DTR on: RES held
      phase(false);
      lines.dtr = DtrForMosi(one);  // set-up before the rise
      phase(false);
    } else {
      lines.dtr = DtrForMosi(one);  // set-up, SCK as the last bit left it
      phase(false);
      lines.brk = BreakForSck(false);  // the chip puts its next bit on MISO
      phase(read && endOfClock);
    }
    lines.brk = BreakForSck(true);  // the chip samples MOSI; hold after the rise
    phase(false);
    lines.dtr = true;  // DTR on: RES held, MOSI holds until SCK falls
    phase(read && !endOfClock);
  }
}

// An instruction through the device's sequencer, queued whole, with a CTS reading marked for
// each bit of the bytes from `firstRead` on (none when it is kIspFrameBytes).
void QueueSequenced(LineSequencer& sequencer, const IspInstruction& instruction,
                    const IspTiming& timing, std::size_t firstRead) {
  constexpr std::size_t kStepsPerBit = 4;
  std::vector<LineStep> steps;
  steps.reserve(kIspFrameBytes * kIspBitsPerByte * kStepsPerBit);
  LineState lines = sequencer.Lines();
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    std::optional<std::uint8_t> next;
    if (i + 1 < instruction.size()) next = instruction[i + 1];
    AppendByteSteps(instruction[i], timing, i >= firstRead, next, lines, steps);
  }
  PortMarkFrame(1);
  sequencer.Queue(steps);
  PortMarkFrame(0);
}

// The bytes from `firstRead` on of an instruction queued with QueueSequenced, shifted in from
// the readings from `bit` on (the others stay 0); `bit` moves past them.
Answers AnswersFrom(const std::vector<bool>& readings, std::size_t& bit, std::size_t firstRead,
                    const IspTiming& timing) {
  Answers answers{};
  for (std::size_t i = firstRead; i < answers.size(); ++i) {
    int value = 0;
    for (int b = 0; b < kIspBitsPerByte; ++b) {
      // A device that went while playing returns no readings: its bits read 0.
      const bool on = bit < readings.size() && readings[bit];
      ++bit;
      if (timing.monitor != nullptr) timing.monitor->Cts(on);
      value = value * 2 + (MisoOfCts(on) ? 1 : 0);
    }
    answers[i] = static_cast<std::uint8_t>(value);
  }
  return answers;
}

// An instruction through the device's sequencer: queued whole, and with `firstRead` below
// kIspFrameBytes, played to its end and the bytes from `firstRead` on shifted in.
Answers SequencedInstruction(LineSequencer& sequencer, const IspInstruction& instruction,
                             const IspTiming& timing, std::size_t firstRead) {
  QueueSequenced(sequencer, instruction, timing, firstRead);
  if (firstRead >= kIspFrameBytes) return {};
  std::size_t bit = 0;
  return AnswersFrom(sequencer.Collect(), bit, firstRead, timing);
}

}  // namespace

std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  constexpr std::size_t kAnswerByte = kIspFrameBytes - 1;
  if (SlowExchange(timing)) return SlowInstruction(instruction, timing, 1u << kAnswerByte)[kAnswerByte];
  if (LineSequencer* sequencer = PortSequencer()) {
    return SequencedInstruction(*sequencer, instruction, timing, kAnswerByte)[kAnswerByte];
  }
  PortMarkFrame(1);
  std::int32_t answer = 0;
  for (std::uint8_t b : instruction) answer = IspTransferByte(b, timing);
  PortMarkFrame(0);
  return static_cast<std::uint8_t>(answer);
}

void QueueInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  if (LineSequencer* sequencer = PortSequencer()) {
    SequencedInstruction(*sequencer, instruction, timing, kIspFrameBytes);
    return;
  }
  if (SlowExchange(timing)) {
    SlowInstruction(instruction, timing, 0);
    return;
  }
  SendInstruction(instruction, timing);
}

std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes) {
  if (LineSequencer* sequencer = PortSequencer())
    return SequencedInstruction(*sequencer, instruction, timing, 0);
  if (SlowExchange(timing)) return SlowInstruction(instruction, timing, answerBytes);
  Answers answers{};
  PortMarkFrame(1);
  for (std::size_t i = 0; i < instruction.size(); ++i)
    answers[i] = static_cast<std::uint8_t>(IspTransferByte(instruction[i], timing));
  PortMarkFrame(0);
  return answers;
}

void QueueAnswered(std::span<const IspInstruction> instructions, const IspTiming& timing) {
  LineSequencer* sequencer = PortSequencer();
  if (sequencer == nullptr) return;
  for (const IspInstruction& instruction : instructions)
    QueueSequenced(*sequencer, instruction, timing, kIspFrameBytes - 1);
}

std::vector<std::uint8_t> TakeAnswers(std::size_t count, const IspTiming& timing) {
  std::vector<std::uint8_t> answers;
  LineSequencer* sequencer = PortSequencer();
  if (sequencer == nullptr) return answers;
  constexpr std::size_t kAnswerByte = kIspFrameBytes - 1;
  const std::vector<bool> readings = sequencer->Readings(count * kIspBitsPerByte);
  std::size_t bit = 0;
  for (std::size_t i = 0; i < count; ++i)
    answers.push_back(AnswersFrom(readings, bit, kAnswerByte, timing)[kAnswerByte]);
  return answers;
}

std::vector<std::uint8_t> SendInstructions(std::span<const IspInstruction> instructions,
                                           const IspTiming& timing) {
  if (PortSequencer() != nullptr) {
    QueueAnswered(instructions, timing);
    return TakeAnswers(instructions.size(), timing);
  }
  std::vector<std::uint8_t> answers;
  for (const IspInstruction& instruction : instructions)
    answers.push_back(SendInstruction(instruction, timing));
  return answers;
}

ChipSignature ReadSignature(const IspTiming& timing) {
  std::array<IspInstruction, kAttiny13Signature.size()> reads;
  for (std::size_t i = 0; i < reads.size(); ++i)
    reads[i] = ReadSignatureInstruction(static_cast<int>(i));
  const std::vector<std::uint8_t> answers = SendInstructions(reads, timing);
  ChipSignature signature{};
  std::copy(answers.begin(), answers.end(), signature.begin());
  return signature;
}

std::uint8_t ImageByte(std::span<const std::uint8_t> image, int address) {
  return address >= 0 && static_cast<std::size_t>(address) < image.size()
             ? image[static_cast<std::size_t>(address)]
             : kErasedByte;
}

}  // namespace quobin
