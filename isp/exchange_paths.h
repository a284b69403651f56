// The two ways an instruction goes out besides the line-call exchange: the slow-port exchange
// (isp/slow_exchange.cpp) and whole runs of line states for a device that plays them
// (isp/sequenced_exchange.cpp). Internal to isp/; isp/instructions.cpp picks among them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "isp/exchange.h"
#include "isp/instructions.h"
#include "isp/link.h"
#include "serial/line_sequence.h"

namespace quobin::isp_exchange {

using Answers = std::array<std::uint8_t, kIspFrameBytes>;

// The slow-port exchange of one instruction (see SlowPortExchange); bytes whose bit in
// `answerBytes` is set are shifted in from CTS, the others read 0.
Answers SlowInstruction(const IspLink& link, const IspInstruction& instruction,
                        const IspTiming& timing, unsigned answerBytes);

// An instruction through the device's sequencer, queued whole, with a CTS reading marked for
// each bit of the bytes from `firstRead` on (none when it is kIspFrameBytes).
void QueueSequenced(const IspLink& link, LineSequencer& sequencer,
                    const IspInstruction& instruction, const IspTiming& timing,
                    std::size_t firstRead);

// The bytes from `firstRead` on of an instruction queued with QueueSequenced, shifted in from
// the readings from `bit` on (the others stay 0); `bit` moves past them.
Answers AnswersFrom(const std::vector<bool>& readings, std::size_t& bit, std::size_t firstRead,
                    const IspTiming& timing);

// An instruction through the device's sequencer: queued whole, and with `firstRead` below
// kIspFrameBytes, played to its end and the bytes from `firstRead` on shifted in.
Answers SequencedInstruction(const IspLink& link, LineSequencer& sequencer,
                             const IspInstruction& instruction, const IspTiming& timing,
                             std::size_t firstRead);

}  // namespace quobin::isp_exchange
