#include <cstddef>
#include <optional>

#include "isp/bit_steps.h"
#include "isp/exchange_paths.h"

namespace quobin::isp_exchange {

namespace {

// Whether a bit in the window's order with CTS read with DTR on needs its DTR-on step: the
// step is left out where DTR is on anyway (a 0 bit) or the next bit's first step puts it on
// (a 0 bit follows); an instruction ends with DTR on.
bool KeepsHoldStep(std::uint8_t value, int mask, std::optional<std::uint8_t> next) {
  const bool one = (value & mask) != 0;
  const bool lastBit = mask == 1 && !next;
  const bool nextOne = mask > 1 ? (value & (mask / 2)) != 0 : next && (*next & 0x80) != 0;
  return one && (nextOne || lastBit);
}

// The line states of one byte, each bit the steps of its shape (isp/bit_steps.h), each step a
// phase of at least timing.phaseMs, appended to `steps`; `lines` follows them. With `read`,
// each bit's CTS reading is marked at the end of the step its shape reads CTS in. `next` is
// the byte sent after this one in the instruction, none for its last byte.
// With CtsSample::DtrOn in the window's order the shape is played compact: the chip samples
// MOSI at SCK's rise and moves MISO at its fall, so MOSI may change in the very sample in
// which SCK falls (only line calls, which cannot change two lines at once, need a set-up phase
// of its own), and the DTR-on step is kept only where KeepsHoldStep says, the reading then
// falling at the end of the SCK-high phase (MISO holds until SCK falls in the next bit's first
// phase). So a 1 bit keeps DTR off for two phases, and the instruction ends with DTR on.
void AppendByteSteps(std::uint8_t value, const IspTiming& timing, bool read,
                     std::optional<std::uint8_t> next, LineState& lines,
                     std::vector<LineStep>& steps) {
  const BitShape& shape = ShapeOf(timing);
  const bool compact = &shape == &kDataFirstDtrOn;
  for (int mask = 0x80; mask != 0; mask /= 2) {
    const bool one = (value & mask) != 0;
    const bool keepHold = !compact || KeepsHoldStep(value, mask, next);
    for (const BitStep& step : shape) {
      Apply(lines, step.line, one);
      if (compact && step.line == BitLine::Data) continue;  // changes with SCK's fall
      const bool lastStep = step.line == BitLine::SckHigh && !keepHold;
      steps.push_back({lines, timing.phaseMs, read && (step.readsCts || lastStep)});
      if (lastStep) break;
    }
  }
}

}  // namespace

void QueueSequenced(const IspLink& link, LineSequencer& sequencer,
                    const IspInstruction& instruction, const IspTiming& timing,
                    std::size_t firstRead) {
  std::vector<LineStep> steps;
  steps.reserve(kIspFrameBytes * kIspBitsPerByte * kStepsPerBit);
  LineState lines = sequencer.Lines();
  for (std::size_t i = 0; i < instruction.size(); ++i) {
    std::optional<std::uint8_t> next;
    if (i + 1 < instruction.size()) next = instruction[i + 1];
    AppendByteSteps(instruction[i], timing, i >= firstRead, next, lines, steps);
  }
  link.port.MarkFrame(1);
  sequencer.Queue(steps);
  link.port.MarkFrame(0);
}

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

Answers SequencedInstruction(const IspLink& link, LineSequencer& sequencer,
                             const IspInstruction& instruction, const IspTiming& timing,
                             std::size_t firstRead) {
  QueueSequenced(link, sequencer, instruction, timing, firstRead);
  if (firstRead >= kIspFrameBytes) return {};
  std::size_t bit = 0;
  return AnswersFrom(sequencer.Collect(), bit, firstRead, timing);
}

}  // namespace quobin::isp_exchange
