// What the bytes read from the chip mean, in a few words each, after the ATtiny13 data sheet:
// the signature, the fuse bytes, the lock bits and the calibration bytes. A programmed fuse or
// lock bit reads 0. One decoding for quobin-flash's console (English) and the window (German).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/text_language.h"

namespace quobin {

// "Atmel, 1 KB flash, ATtiny13": the maker, the flash size its second byte encodes, and the
// part when this tool knows it.
std::string SignatureText(const std::array<std::uint8_t, 3>& signature,
                          TextLanguage language = TextLanguage::English);
// The part a signature names ("ATtiny2313"), or empty when this tool does not know it.
std::string PartName(const std::array<std::uint8_t, 3>& signature);
// "9.6 MHz internal RC, divided by 8 (1.2 MHz); start-up 14 CK + 64 ms; ..."
std::string LowFuseText(std::uint8_t fuse, TextLanguage language = TextLanguage::English);
std::string HighFuseText(std::uint8_t fuse, TextLanguage language = TextLanguage::English);
std::string LockBitsText(std::uint8_t lock, TextLanguage language = TextLanguage::English);
// What changes from one byte to the other, a line for each bit or field that differs:
// "CKDIV8 (bit 4): unprogrammed: clock not divided (was: clock divided by 8)",
// "CKSEL1..0 (bits 1-0): 10 -> 11: 128 kHz internal oscillator (was: 9.6 MHz internal RC)".
std::vector<std::string> LowFuseChanges(std::uint8_t from, std::uint8_t to,
                                        TextLanguage language = TextLanguage::English);
std::vector<std::string> HighFuseChanges(std::uint8_t from, std::uint8_t to,
                                         TextLanguage language = TextLanguage::English);
std::vector<std::string> LockBitsChanges(std::uint8_t from, std::uint8_t to,
                                         TextLanguage language = TextLanguage::English);

}  // namespace quobin
