/*
 * Carries four-byte instruction frames to the chip and brings back the bytes that shift out
 * meanwhile. Each send picks one of three routes: a port with a sequencer gets the frame whole, a
 * timing with a slow profile goes through the slow-port exchange, and otherwise the bytes are
 * transferred one at a time. Batches use the sequencer's queue where there is one, and their
 * answers must be taken in the order they were queued. The overloads without a link use the
 * module's port.
 */
#include "isp/instructions.h"

#include <algorithm>
#include <cstddef>

#include "isp/exchange_paths.h"
#include "isp/link.h"

namespace quobin {

using isp_exchange::Answers;
using isp_exchange::AnswersFrom;
using isp_exchange::QueueSequenced;
using isp_exchange::SequencedInstruction;
using isp_exchange::SlowInstruction;

namespace {

// Whether the slow-port exchange sends the instruction (a device that plays whole runs of
// line states times them itself).
bool SlowExchange(const IspLink& link, const IspTiming& timing) {
  return timing.slow != nullptr && link.port.Sequencer() == nullptr;
}

}  // namespace

// The answer is the byte at index 3. The slow exchange takes a mask, here 1 << 3 = 8, while the
// sequenced one takes the index of the first byte to read back.
std::uint8_t SendInstruction(const IspLink& link, const IspInstruction& instruction,
                             const IspTiming& timing) {
  constexpr std::size_t kAnswerByte = kIspFrameBytes - 1;
  if (SlowExchange(link, timing))
    return SlowInstruction(link, instruction, timing, 1u << kAnswerByte)[kAnswerByte];
  if (LineSequencer* sequencer = link.port.Sequencer()) {
    return SequencedInstruction(link, *sequencer, instruction, timing, kAnswerByte)[kAnswerByte];
  }
  // The mark encloses the whole frame, not each byte; a return added between the two calls would
  // leave it at 1.
  link.port.MarkFrame(1);
  std::int32_t answer = 0;
  // Each transfer overwrites answer, so what remains after the loop came back during the fourth
  // byte.
  for (std::uint8_t b : instruction) answer = IspTransferByte(link, b, timing);
  link.port.MarkFrame(0);
  return static_cast<std::uint8_t>(answer);
}

// Passing kIspFrameBytes as the first byte to read back lies one past the last index, so the
// sequenced frame asks for no readings and there is nothing to wait for. The mask 0 tells the slow
// exchange the same.
void QueueInstruction(const IspLink& link, const IspInstruction& instruction,
                      const IspTiming& timing) {
  if (LineSequencer* sequencer = link.port.Sequencer()) {
    SequencedInstruction(link, *sequencer, instruction, timing, kIspFrameBytes);
    return;
  }
  if (SlowExchange(link, timing)) {
    SlowInstruction(link, instruction, timing, 0);
    return;
  }
  SendInstruction(link, instruction, timing);
}

// Only the slow exchange uses answerBytes; the other two routes read back all four bytes. A caller
// after Programming Enable's echo alone can pass 1 << 2 = 4 for the third byte.
std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspLink& link,
                                                             const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes) {
  if (LineSequencer* sequencer = link.port.Sequencer())
    return SequencedInstruction(link, *sequencer, instruction, timing, 0);
  if (SlowExchange(link, timing)) return SlowInstruction(link, instruction, timing, answerBytes);
  Answers answers{};
  link.port.MarkFrame(1);
  for (std::size_t i = 0; i < instruction.size(); ++i)
    answers[i] = static_cast<std::uint8_t>(IspTransferByte(link, instruction[i], timing));
  link.port.MarkFrame(0);
  return answers;
}

// Each instruction adds the readings of one byte, its fourth, and TakeAnswers counts on exactly
// that. Frames queued through QueueInstruction in between add no readings, so they do not shift
// the answers.
void QueueAnswered(const IspLink& link, std::span<const IspInstruction> instructions,
                   const IspTiming& timing) {
  LineSequencer* sequencer = link.port.Sequencer();
  if (sequencer == nullptr) return;
  for (const IspInstruction& instruction : instructions)
    QueueSequenced(link, *sequencer, instruction, timing, kIspFrameBytes - 1);
}

// Count must not exceed the answers queued and not yet taken. The result is empty without a
// sequencer, so callers that may meet such a port should go through SendInstructions.
std::vector<std::uint8_t> TakeAnswers(const IspLink& link, std::size_t count,
                                      const IspTiming& timing) {
  std::vector<std::uint8_t> answers;
  LineSequencer* sequencer = link.port.Sequencer();
  if (sequencer == nullptr) return answers;
  constexpr std::size_t kAnswerByte = kIspFrameBytes - 1;
  // One byte's worth of bits is requested per answer: three signature reads ask for 3 x 8 = 24
  // readings.
  const std::vector<bool> readings = sequencer->Readings(count * kIspBitsPerByte);
  std::size_t bit = 0;
  // The position in the readings carries over from one AnswersFrom call to the next, so the
  // answers come out in queue order.
  for (std::size_t i = 0; i < count; ++i)
    answers.push_back(AnswersFrom(readings, bit, kAnswerByte, timing)[kAnswerByte]);
  return answers;
}

// Either route returns one answer per instruction, at the same index.
std::vector<std::uint8_t> SendInstructions(const IspLink& link,
                                           std::span<const IspInstruction> instructions,
                                           const IspTiming& timing) {
  if (link.port.Sequencer() != nullptr) {
    QueueAnswered(link, instructions, timing);
    return TakeAnswers(link, instructions.size(), timing);
  }
  std::vector<std::uint8_t> answers;
  for (const IspInstruction& instruction : instructions)
    answers.push_back(SendInstruction(link, instruction, timing));
  return answers;
}

// The copy relies on SendInstructions returning as many bytes as there are reads: signature has a
// fixed size and would not grow for more.
ChipSignature ReadSignature(const IspLink& link, const IspTiming& timing) {
  std::array<IspInstruction, kAttiny13Signature.size()> reads;
  for (std::size_t i = 0; i < reads.size(); ++i)
    reads[i] = ReadSignatureInstruction(static_cast<int>(i));
  const std::vector<std::uint8_t> answers = SendInstructions(link, reads, timing);
  ChipSignature signature{};
  std::copy(answers.begin(), answers.end(), signature.begin());
  return signature;
}

// The module's link is looked up anew on each call here and in the two overloads below, so none of
// them keeps a link between calls.
std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  return SendInstruction(ModulePortLink(), instruction, timing);
}

void QueueInstruction(const IspInstruction& instruction, const IspTiming& timing) {
  QueueInstruction(ModulePortLink(), instruction, timing);
}

std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes) {
  return ExchangeInstruction(ModulePortLink(), instruction, timing, answerBytes);
}

}  // namespace quobin
