// quobin-board's command line: the board it serves, where, and with which faults and adapter.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "link/adapter_model.h"
#include "sim/attiny13_chip.h"
#include "sim/reset_circuit.h"

namespace quobin::board_cli {

// A worn flash cell: one bit of one byte that reads the same level whatever is written.
struct StuckBit {
  std::size_t address = 0;
  int bit = 0;
  bool level = false;
};

struct Options {
  std::string dir = ".";
  std::string port = "COM3";
  std::string dumpFlash;
  std::string dumpEeprom;
  bool headless = false;
  bool benchSupply = false;
  bool resGnd = false;
  double resetHoldMs = sim::ResetCircuit::kReleaseAfterDtrOffMs;
  std::array<std::uint8_t, 3> signature = sim::Attiny13Chip::kSignature;
  std::vector<StuckBit> stuckBits;
  const adapter::Model* adapter = &adapter::NativeModel();
  bool seedGiven = false;
  std::uint64_t seed = 0;
  std::string loadFlash;
};

// The help, on `to`.
void Usage(FILE* to);

// False when the command line cannot be used; `error` then says which value is wrong (empty:
// an unknown option or a missing value, for which the usage is shown).
bool Parse(int argc, char** argv, Options& o, std::string& error);

// A program's hex file as the chip's flash: its bytes below 64 KB (the flash region of the
// AVR address space) must fit the chip's 1 KB; bytes of the other regions (EEPROM, fuses) are
// left out. False with the reason.
bool ReadFlashFile(const std::string& path, std::vector<std::uint8_t>& flash, std::string& error);

}  // namespace quobin::board_cli
