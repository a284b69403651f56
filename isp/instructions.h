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

namespace quobin {

// Four bytes each; chip/instructions.h names their first bytes.
using IspInstruction = std::array<std::uint8_t, kIspFrameBytes>;

// A chip in step echoes the second byte of Programming Enable while the third one shifts.
inline constexpr std::int32_t kIspEnableEcho = kIspEnableSecond;

IspInstruction ProgrammingEnableInstruction();
IspInstruction ChipEraseInstruction();
// Word w (0 to 15) of the page buffer, low and high byte.
IspInstruction LoadPageLowInstruction(int word, std::uint8_t value);
IspInstruction LoadPageHighInstruction(int word, std::uint8_t value);
// Writes the page buffer to page p: word address 16p, bit 8 in byte 2, bits 7 to 4 in the
// high half of byte 3.
IspInstruction WritePageInstruction(int page);
// Signature byte `index` (0 to 2); the chip answers while the fourth byte shifts.
IspInstruction ReadSignatureInstruction(int index);
// Read Program Memory: the low (0x20) or high (0x28) byte of the word holding `byteAddress`;
// word address bit 8 in byte 2, bits 7 to 0 in byte 3, the byte comes back in the fourth.
IspInstruction ReadProgramInstruction(int byteAddress);
// Poll RDY/BSY: the fourth byte's answer has kIspBusyBit set while the chip is busy.
IspInstruction PollReadyInstruction();
// Read Fuse Bits: the low fuse comes back in the fourth byte.
IspInstruction ReadLowFuseInstruction();
// Write and Read EEPROM Memory at `address` (0 to 63, bits 5 to 0 of byte 3).
IspInstruction WriteEepromInstruction(int address, std::uint8_t value);
IspInstruction ReadEepromInstruction(int address);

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
