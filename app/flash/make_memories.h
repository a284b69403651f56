// The memories of the make form's -U steps: their names, where a file with full addresses
// holds them, and their sizes; shared by the form's parsing and the reading of its files.
#pragma once

#include <cstdint>

#include "app/flash/make_form.h"
#include "hex/regions.h"

namespace quobin::flash {

struct MemoryRow {
  Memory memory;
  const char* name;
  const char* says;       // in a sentence
  std::uint32_t address;  // in an ELF file or a hex file with address records
  // Its region there; the calibration bytes, which have none of their own, are looked for in
  // the flash's first kAvrRegionSize bytes, as a hex file from 0 gives them.
  AvrRegion region;
  int size;
  bool writable;
};

const MemoryRow& MemoryRowOf(Memory memory);

}  // namespace quobin::flash
