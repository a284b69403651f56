// The AVR serial programming instructions the tool sends to the ATtiny13, and how they go out:
// one by one through the line-call exchange, or whole to a device that plays runs of line states.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chip/attiny13.h"
#include "chip/instructions.h"
#include "isp/exchange.h"
#include "isp/instruction_frames.h"

namespace quobin {

// A chip in step echoes the second byte of Programming Enable while the third one shifts.
inline constexpr std::int32_t kIspEnableEcho = kIspEnableSecond;

struct IspLink;

// Sends the four bytes of an instruction through `link` and returns the byte that came back
// while the fourth one shifted (where the chip answers a read).
// On a device that plays whole runs of line states (serial/line_sequence.h) the instruction is
// handed over whole and the call waits for its answer.
std::uint8_t SendInstruction(const IspLink& link, const IspInstruction& instruction,
                             const IspTiming& timing = {});
// Sends an instruction whose answer nobody needs (a page load). A device that plays whole runs
// of line states keeps it queued behind those before it and the call returns at once; on other
// devices it is SendInstruction.
void QueueInstruction(const IspLink& link, const IspInstruction& instruction,
                      const IspTiming& timing = {});
// The four bytes that came back while the instruction's four shifted (Programming Enable's
// echo is the third). The slow-port exchange shifts in only the bytes whose bit is set in
// `answerBytes` (bit i for byte i); the others read 0.
std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspLink& link,
                                                             const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes = ~0u);
// The three above through the module's port (ModulePortLink, isp/link.h).
std::uint8_t SendInstruction(const IspInstruction& instruction, const IspTiming& timing = {});
void QueueInstruction(const IspInstruction& instruction, const IspTiming& timing = {});
std::array<std::uint8_t, kIspFrameBytes> ExchangeInstruction(const IspInstruction& instruction,
                                                             const IspTiming& timing,
                                                             unsigned answerBytes = ~0u);
// Sends the instructions in order and returns what came back while each one's fourth byte
// shifted. On a device that plays whole runs of line states they go out together and their
// answers are waited for once.
std::vector<std::uint8_t> SendInstructions(const IspLink& link,
                                           std::span<const IspInstruction> instructions,
                                           const IspTiming& timing = {});
// On a device that plays whole runs of line states: queues the instructions behind what is
// queued, each with the byte that comes back while its fourth shifts, and returns at once;
// TakeAnswers then returns the first `count` of those bytes not yet taken, as soon as they
// are back, while what was queued behind them goes on playing. Neither does anything on other
// devices.
void QueueAnswered(const IspLink& link, std::span<const IspInstruction> instructions,
                   const IspTiming& timing);
std::vector<std::uint8_t> TakeAnswers(const IspLink& link, std::size_t count,
                                      const IspTiming& timing);
// Reads the three signature bytes (together, as SendInstructions sends them).
ChipSignature ReadSignature(const IspLink& link, const IspTiming& timing = {});

}  // namespace quobin
